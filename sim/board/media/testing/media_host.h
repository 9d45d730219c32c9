// The host side of record and play for tests and benchmarks: drives the
// media functions of simulated boards through the board model the way the
// driver does. One host thread polls every DSP's message flag, answers each
// play-data message with HAPI_PLAY_DATA from the channel's play data and
// each record-data message by taking the half and writing the status word.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <tuple>
#include <vector>

#include "board_driver.h"
#include "hapi/hapi.h"

namespace kl::sim::board::testing {

struct MediaChannelRef {
  unsigned board = 0;  // index into the host's drivers
  unsigned dsp = 1;
  unsigned local = 0;
  bool operator<(const MediaChannelRef& o) const {
    return std::tie(board, dsp, local) < std::tie(o.board, o.dsp, o.local);
  }
};

struct HostMessage {
  uint64_t time100ns = 0;  // platform time the host took it
  MediaChannelRef at;
  hapi::Words w{};
};

class MediaHost {
 public:
  // The drivers of booted boards (firmware running on every DSP polled);
  // `dsps` DSPs are polled per board.
  MediaHost(std::vector<BoardDriver*> drivers, unsigned dsps);
  ~MediaHost();
  MediaHost(const MediaHost&) = delete;
  MediaHost& operator=(const MediaHost&) = delete;

  bool send(const MediaChannelRef& c, uint16_t code, uint16_t p1 = 0, uint16_t p2 = 0);
  bool sendTable(const MediaChannelRef& c, uint16_t code, const std::vector<uint16_t>& table,
                 uint16_t p1Override = 0xFFFF);

  // Starts a play of data in the DSP's form; at its end the host drains the
  // play (HAPI_PLAY_STOP, play out), or starts it again when looping.
  // `limits` are the silence and noise limits in ms the start carries.
  bool play(const MediaChannelRef& c, uint16_t format, std::vector<uint8_t> data, bool loop = false,
            std::array<uint16_t, 2> limits = {0, 0});
  bool stopPlay(const MediaChannelRef& c, bool now);
  bool record(const MediaChannelRef& c, uint16_t format);
  bool stopRecord(const MediaChannelRef& c);

  // What a record delivered so far, and when each half came.
  struct Half {
    uint64_t time100ns;
    unsigned half;
    unsigned words;
  };
  std::vector<uint8_t> recorded(const MediaChannelRef& c);
  std::vector<Half> recordHalves(const MediaChannelRef& c);
  std::vector<uint64_t> playRequestTimes(const MediaChannelRef& c);
  // HAPI_MSG_MEDIA_STOPPED messages the channel posted.
  unsigned stops(const MediaChannelRef& c);
  // Waits (platform time) until the channel posted `n` stop messages.
  bool waitStops(const MediaChannelRef& c, unsigned n, unsigned ms);
  // Waits for a message matching pred from position *from on.
  std::optional<HostMessage> waitFor(const std::function<bool(const HostMessage&)>& pred, unsigned ms,
                                     size_t* from = nullptr);
  size_t mark();

  // Faults of the host: record halves left unanswered (never freed); plays
  // answered with no data (an empty ring) instead of being drained.
  void answerRecords(bool on) { answerRecords_ = on; }
  void answerPlaysEmpty(bool on) { answerPlaysEmpty_ = on; }

 private:
  struct Channel {
    std::vector<uint8_t> playData;
    size_t playPos = 0;
    bool loop = false;
    bool draining = false;
    unsigned unit = 2;
    std::vector<uint8_t> recorded;
    std::vector<Half> halves;
    std::vector<uint64_t> requests;
    unsigned stops = 0;
  };
  void run();
  void handle(unsigned board, unsigned dsp, const hapi::Words& w);

  std::vector<BoardDriver*> drivers_;
  const unsigned dsps_;
  std::mutex m_;  // the boards' mailboxes and the tables below
  std::map<MediaChannelRef, Channel> channels_;
  std::vector<HostMessage> messages_;
  std::atomic<bool> answerRecords_{true}, answerPlaysEmpty_{false};
  std::atomic<bool> running_{true};
  std::thread thread_;
};

}  // namespace kl::sim::board::testing
