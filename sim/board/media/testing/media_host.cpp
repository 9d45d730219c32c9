/*
 * Plays the host's part for many channels with one polling thread. run takes messages from each
 * DSP and passes them to handle, which logs them, answers data requests and collects recorded
 * halves. The public calls send commands and read the results from other threads. Both sides share
 * the drivers, channels_ and messages_ under m_, so the waiting calls release it between looks to
 * let the polling thread go on.
 */
#include "media_host.h"

#include <algorithm>

#include "kl/clock.h"

namespace kl::sim::board::testing {
namespace {

// A command's table may only be written once the command before it is taken.
void waitTaken(BoardDriver& d, unsigned dsp) {
  // Waits in steps of 10 microseconds, at most about half a second, and returns either way.
  for (int i = 0; i < 50000 && d.commandFlag(dsp); ++i) kl::clock::sleepFor100ns(100);
}

}  // namespace

MediaHost::MediaHost(std::vector<BoardDriver*> drivers, unsigned dsps) : drivers_(std::move(drivers)), dsps_(dsps) {
  thread_ = std::thread([this] { run(); });
}

MediaHost::~MediaHost() {
  // Cleared before the join, as run leaves its loop only when it sees this.
  running_ = false;
  thread_.join();
}

void MediaHost::run() {
  while (running_) {
    bool any = false;
    {
      // Held for the whole pass, so handle may use the drivers and tables without locking; it must
      // not call the public methods that lock m_.
      std::lock_guard lk(m_);
      for (unsigned b = 0; b < drivers_.size(); ++b) {
        for (unsigned d = 1; d <= dsps_; ++d) {
          // A few messages per DSP and pass keep the DSPs served in turn.
          for (int n = 0; n < 4; ++n) {
            auto w = drivers_[b]->waitMessage(d, 0);
            if (!w) break;
            any = true;
            handle(b, d, *w);
          }
        }
      }
    }
    // The host polls the message flags (no interrupt), every half millisecond when idle.
    if (!any) std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
}

void MediaHost::handle(unsigned board, unsigned dsp, const hapi::Words& w) {
  BoardDriver& drv = *drivers_[board];
  MediaChannelRef at{board, dsp, w[hapi::kChannel]};
  uint64_t now = kl::clock::now100ns();
  // Logged before the switch, so waitFor also finds messages that have no case below.
  messages_.push_back(HostMessage{now, at, w});
  Channel& c = channels_[at];
  const unsigned local = at.local;
  switch (w[0]) {
    case hapi::HAPI_MSG_PLAY_DATA: {
      c.requests.push_back(now);
      unsigned half = w[3] & 1;
      // The request counts words; it is capped at one half and turned into bytes.
      size_t want = size_t(std::min<unsigned>(w[4], hapi::kChannelHalfWords)) * 2;
      // A looping play rewinds only at a request that finds the data used up, so the piece before
      // it may be short.
      if (c.playPos >= c.playData.size() && c.loop) c.playPos = 0;
      // Rounded down to whole units so that no GSM pair is cut: 100 bytes left with a unit of 68
      // give 68.
      size_t n = std::min(want, c.playData.size() - c.playPos) / c.unit * c.unit;
      if (n == 0 && answerPlaysEmpty_) {
        drv.sendCommand(dsp, hapi::command(hapi::HAPI_PLAY_DATA, uint16_t(local), uint16_t(half), 0));
        return;
      }
      if (n == 0) {
        // Out of data: the play is drained, as a driver does at the end of a file.
        if (!c.draining) {
          // Further requests may come before the DSP has drained; the flag keeps the drain command
          // to one per play.
          c.draining = true;
          drv.sendCommand(dsp, hapi::command(hapi::HAPI_PLAY_STOP, uint16_t(local), hapi::PLAY_STOP_DRAIN, 0));
        }
        return;
      }
      std::vector<uint16_t> words(n / 2);
      for (size_t i = 0; i < words.size(); ++i)
        words[i] = uint16_t(c.playData[c.playPos + 2 * i] | c.playData[c.playPos + 2 * i + 1] << 8);
      c.playPos += n;
      // The data must be in place before the command that announces it, or the DSP could read old
      // words.
      drv.writeWords(dsp, hapi::channelArea(local, half), words.data(), unsigned(words.size()));
      drv.sendCommand(dsp,
                      hapi::command(hapi::HAPI_PLAY_DATA, uint16_t(local), uint16_t(half), uint16_t(words.size())));
      return;
    }
    case hapi::HAPI_MSG_RECORD_DATA: {
      unsigned half = w[3] & 1;
      unsigned words = std::min<unsigned>(w[4], hapi::kChannelHalfWords);
      std::vector<uint16_t> data(words);
      if (words) drv.readWords(dsp, hapi::channelArea(local, half), data.data(), words);
      for (uint16_t v : data) {
        c.recorded.push_back(uint8_t(v & 0xFF));
        c.recorded.push_back(uint8_t(v >> 8));
      }
      c.halves.push_back(Half{now, half, words});
      // Written only after the half was read, since this answer frees it for new data.
      if (answerRecords_) drv.setWord(dsp, hapi::channelStatusWord(local), hapi::channelStatusValue(words, half));
      return;
    }
    case hapi::HAPI_MSG_MEDIA_STOPPED:
      // Never reset, so waitStops needs the total for the channel, counting stops of earlier plays
      // and records.
      ++c.stops;
      return;
    default:
      return;
  }
}

bool MediaHost::send(const MediaChannelRef& c, uint16_t code, uint16_t p1, uint16_t p2) {
  std::lock_guard lk(m_);
  return drivers_.at(c.board)->sendCommand(c.dsp, hapi::command(code, uint16_t(c.local), p1, p2));
}

bool MediaHost::sendTable(const MediaChannelRef& c, uint16_t code, const std::vector<uint16_t>& table, uint16_t p1) {
  std::lock_guard lk(m_);
  BoardDriver& d = *drivers_.at(c.board);
  waitTaken(d, c.dsp);
  d.writeWords(c.dsp, hapi::kCommandData, table.data(), unsigned(table.size()));
  // 0xFFFF stands for the table's own length: a table of 5 words then sends 5.
  return d.sendCommand(c.dsp, hapi::command(code, uint16_t(c.local), p1 == 0xFFFF ? uint16_t(table.size()) : p1,
                                            uint16_t(hapi::kCommandData)));
}

bool MediaHost::play(const MediaChannelRef& c, uint16_t format, std::vector<uint8_t> data, bool loop,
                     std::array<uint16_t, 2> limits) {
  {
    std::lock_guard lk(m_);
    // Set up before the start is sent, so the first data request already finds the new data at
    // position 0.
    Channel& ch = channels_[c];
    ch.playData = std::move(data);
    ch.playPos = 0;
    ch.loop = loop;
    ch.draining = false;
    ch.unit = format == hapi::FORMAT_GSM ? 2 * hapi::kGsmSlotBytes : 2;
  }
  // The start carries the silence and noise limits and the start options.
  std::lock_guard lk(m_);
  BoardDriver& d = *drivers_.at(c.board);
  waitTaken(d, c.dsp);
  d.writeWords(c.dsp, hapi::kCommandData, limits.data(), 2);
  return d.sendCommand(c.dsp, hapi::command(hapi::HAPI_PLAY_START, uint16_t(c.local), 64, format));
}

bool MediaHost::stopPlay(const MediaChannelRef& c, bool now) {
  {
    std::lock_guard lk(m_);
    // Marked before the command goes out, so that handle adds no drain of its own if the data ends
    // meanwhile.
    channels_[c].draining = true;
  }
  return send(c, hapi::HAPI_PLAY_STOP, now ? hapi::PLAY_STOP_NOW : hapi::PLAY_STOP_DRAIN);
}

bool MediaHost::record(const MediaChannelRef& c, uint16_t format) {
  {
    std::lock_guard lk(m_);
    // Emptied before the start, so the results hold this record only; play requests and stops are
    // kept.
    Channel& ch = channels_[c];
    ch.recorded.clear();
    ch.halves.clear();
  }
  std::vector<uint16_t> limits{10000, 10000};
  std::lock_guard lk(m_);
  BoardDriver& d = *drivers_.at(c.board);
  waitTaken(d, c.dsp);
  d.writeWords(c.dsp, hapi::kCommandData, limits.data(), 2);
  return d.sendCommand(c.dsp, hapi::command(hapi::HAPI_RECORD_START, uint16_t(c.local), 0, format));
}

bool MediaHost::stopRecord(const MediaChannelRef& c) { return send(c, hapi::HAPI_RECORD_STOP, 1); }

std::vector<uint8_t> MediaHost::recorded(const MediaChannelRef& c) {
  std::lock_guard lk(m_);
  return channels_[c].recorded;
}

std::vector<MediaHost::Half> MediaHost::recordHalves(const MediaChannelRef& c) {
  std::lock_guard lk(m_);
  return channels_[c].halves;
}

// The times add up over all plays of the channel, as play does not clear them.
std::vector<uint64_t> MediaHost::playRequestTimes(const MediaChannelRef& c) {
  std::lock_guard lk(m_);
  return channels_[c].requests;
}

unsigned MediaHost::stops(const MediaChannelRef& c) {
  std::lock_guard lk(m_);
  return channels_[c].stops;
}

bool MediaHost::waitStops(const MediaChannelRef& c, unsigned n, unsigned ms) {
  uint64_t end = kl::clock::nowMs() + ms;
  // stops locks and unlocks m_ on each look, so the lock is not held during the sleep.
  while (stops(c) < n) {
    if (kl::clock::nowMs() > end) return false;
    kl::clock::sleepForMs(5);
  }
  return true;
}

std::optional<HostMessage> MediaHost::waitFor(const std::function<bool(const HostMessage&)>& pred, unsigned ms,
                                              size_t* from) {
  uint64_t end = kl::clock::nowMs() + ms;
  // pos is kept between rounds, so each message is tested once. On a match *from moves just past
  // it, ready for the next search; on a timeout it is unchanged.
  size_t pos = from ? *from : 0;
  for (;;) {
    {
      std::lock_guard lk(m_);
      for (; pos < messages_.size(); ++pos) {
        // pred runs with m_ held and must not call methods of this host that lock it, as the mutex
        // is not recursive.
        if (pred(messages_[pos])) {
          if (from) *from = pos + 1;
          return messages_[pos];
        }
      }
    }
    // Checked after the search, so even a wait of 0 ms looks through the log once.
    if (kl::clock::nowMs() > end) return std::nullopt;
    kl::clock::sleepForMs(5);
  }
}

// The position of the next message to come. Taken before a command and given to waitFor as from,
// it skips older messages that would match too.
size_t MediaHost::mark() {
  std::lock_guard lk(m_);
  return messages_.size();
}

}  // namespace kl::sim::board::testing
