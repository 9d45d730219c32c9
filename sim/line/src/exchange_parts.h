// The exchange's own records, shared by the files of its parts: the line
// circuit's timing, the trunk states, the endpoints, calls, trunks, parties
// and phones.
#pragma once

#include <spandsp.h>

#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "kl/clock.h"
#include "sim/line/audio_file.h"
#include "sim/line/caller_id.h"
#include "sim/line/dtmf.h"
#include "sim/line/exchange.h"
#include "sim/line/party_media.h"
#include "sim/line/tone_player.h"

namespace kl::sim::line {

namespace exchange_parts {

// Hook timing as the exchange's line circuit judges it.
constexpr uint64_t kPulseBreakMaxMs = 120;  // a shorter break is a dial pulse
constexpr uint64_t kPulseDigitGapMs = 300;  // off hook this long ends a pulse digit
constexpr uint64_t kReleaseMs = 1100;       // on hook this long releases the line
// A party answers this long after the end of the ring it answers on.
constexpr uint64_t kPartyAnswerDelayMs = 500;
// A phone forgets its ring count after the bell has been silent this long.
constexpr uint64_t kRingResetMs = 8000;
// The line is silent this long between the access code and the second dial tone.
constexpr uint64_t kSecondDialToneDelayMs = 200;

enum TrunkState {
  kIdle,
  kRinging,  // incoming call, on hook
  kDialTone,
  kDigits,
  kCalling,   // outgoing call placed: ringback, then the far end
  kAnswered,  // incoming call answered
  kBusy,
  kCongestion,
  kSit,
  kCleared,  // the far end cleared
  kLockout,  // off hook after a clear: silence until on hook
};

inline const char* trunkStateName(int s) {
  static const char* names[] = {"idle", "ringing",    "dial-tone", "digits",  "calling", "answered",
                                "busy", "congestion", "sit",       "cleared", "lockout"};
  return names[s];
}

// The caller-ID date and time, MMDDhhmm.
inline std::string dateTimeNow() {
  time_t t = time_t(kl::clock::wall100ns() / 10000000ull - 11644473600ull);
  struct tm tm {};
  localtime_r(&t, &tm);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%02d%02d%02d%02d", (tm.tm_mon + 1) % 100, tm.tm_mday % 100, tm.tm_hour % 100,
                tm.tm_min % 100);
  return buf;
}

struct NoiseSource {
  noise_state_t* state = nullptr;
  explicit NoiseSource(double level, int seed) {
    state = noise_init_dbm0(nullptr, seed, float(level), NOISE_CLASS_AWGN, 0);
  }
  ~NoiseSource() { noise_free(state); }
  void mixInto(Frame& f) {
    for (auto& s : f) s = saturate(double(s) + noise(state));
  }
};

inline uint64_t cadenceCycle(const std::vector<int>& cadence) {
  uint64_t sum = 0;
  for (int v : cadence) sum += uint64_t(v);
  return sum ? sum : 6000;
}

}  // namespace exchange_parts

using namespace exchange_parts;

struct Exchange::Endpoint {
  Trunk* trunk = nullptr;
  Party* party = nullptr;
  explicit operator bool() const { return trunk || party; }
  bool operator==(const Endpoint& o) const { return trunk == o.trunk && party == o.party; }
};

struct Exchange::Call {
  int id = 0;
  Endpoint caller, callee;
  bool connected = false;
  uint64_t startMs = 0, answeredMs = 0;
  std::string number, name;  // presented in caller ID
};

// Side effects every endpoint with audio shares: a file mixed in, a recorder.
struct Taps {
  MediaSource play;
  bool playing = false;
  AudioFileWriter recorder;
};

struct Exchange::Trunk {
  LineConfig cfg;
  const TonePlan* plan = nullptr;
  std::unique_ptr<LinePort> port;
  int state = kIdle;
  bool hookOff = false;
  uint64_t onHookSince = 0;
  int pulses = 0;
  uint64_t lastPulseMs = 0;
  std::string digits;
  bool accessUsed = false;
  uint64_t stateSince = 0, lastDigitMs = 0;
  uint64_t dialToneAt = 0;  // the second dial tone is due (0: none pending)
  TonePlayer tone;
  std::unique_ptr<DtmfReceiver> dtmf;
  Call* call = nullptr;
  // Ringing.
  size_t ringStep = 0;
  uint64_t ringStepEnd = 0;
  int rings = 0;
  uint64_t callerIdAt = 0;  // 0: none pending
  std::unique_ptr<CallerIdSender> callerId;
  // Clearing.
  uint64_t loopRestoreMs = 0;
  bool reversed = false;
  Frame tx{};
  std::unique_ptr<NoiseSource> noise;
  Taps taps;
};

struct Exchange::Party {
  PartyConfig cfg;
  const TonePlan* plan = nullptr;
  bool adHoc = false;  // an anonymous caller made for one call
  Call* call = nullptr;
  uint64_t alertedMs = 0;
  bool connected = false;
  uint64_t connectedMs = 0;
  bool digitsSent = false;
  MediaSource media;
  DtmfSender dtmf;
  Frame tx{};
};

struct Exchange::Phone {
  PhoneConfig cfg;
  std::unique_ptr<LinePort> port;
  bool offHook = false;
  uint64_t offHookMs = 0;
  bool digitsSent = false;
  bool bell = false;
  uint64_t bellOffMs = 0;
  int rings = 0;
  MediaSource media;
  DtmfSender dtmf;
  Taps taps;
};

}  // namespace kl::sim::line
