// Tone plans: the network's supervisory tones, ring cadence, caller-ID
// signalling and answer and clear supervision of one country's exchange.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kl::sim::line {

// One step of a cadenced tone: the frequencies sounding (none = silence) for
// a time (0 = for ever).
struct ToneSegment {
  std::vector<int> freqs;
  int ms = 0;
};

// A tone: a level and its segments, played in order and repeated.
struct ToneSpec {
  double levelDbm0 = -20.0;
  std::vector<ToneSegment> segments;
  bool repeat = true;

  bool empty() const { return segments.empty(); }
};

enum class CallerIdMode { None, Bell202, V23 };
enum class CallerIdFormat { Single, Multiple };
enum class ClearSignal { LoopBreak, Tone };

struct TonePlan {
  std::string name;
  ToneSpec dial, ringback, busy, congestion, sit, disconnect;
  std::vector<int> ringCadence{2000, 4000};  // on, off, [on, off ...] in ms
  CallerIdMode callerId = CallerIdMode::Bell202;
  CallerIdFormat callerIdFormat = CallerIdFormat::Multiple;
  int callerIdDelayMs = 500;    // after the end of the first ring
  bool answerReversal = false;  // polarity reversal toward the caller on answer
  ClearSignal clear = ClearSignal::LoopBreak;
  int clearBreakMs = 800;  // loop-current break when the far end clears
};

// Parses "LEVEL SEG [SEG ...] [once]" where SEG is "F[+F...][/MS]" and F = 0
// is silence; e.g. "-24 480+620/500 0/500". Returns an error text on failure.
std::optional<std::string> parseToneSpec(const std::string& text, ToneSpec& out);
std::string formatToneSpec(const ToneSpec& spec);

// Applies one "key = value" of a [tones NAME] section; returns an error text
// for an unknown key or a bad value.
std::optional<std::string> applyTonePlanKey(TonePlan& plan, const std::string& key, const std::string& value);

// The plans every world has: "north-america" and "europe-425".
const std::map<std::string, TonePlan>& builtinTonePlans();

}  // namespace kl::sim::line
