/*
 * Reads and writes the text form of call progress tones and builds the tone plans of whole
 * networks from it. applyTonePlanKey() takes one setting at a time and passes tones to
 * parseToneSpec() and ring patterns to parseCadence(). Parsers return an empty optional on success
 * and a message otherwise. The built-in plans go through the same path as settings given by a
 * caller, so they follow the same grammar.
 */
#include "sim/line/tone_plan.h"

#include <cstdlib>
#include <sstream>

namespace kl::sim::line {

namespace {

bool parseInt(const std::string& s, int& out) {
  if (s.empty()) return false;
  char* end = nullptr;
  long v = std::strtol(s.c_str(), &end, 10);
  // Rejects trailing characters and keeps the value well inside int, so the cast below cannot
  // overflow. On failure out is not written.
  if (*end != '\0' || v < -1000000 || v > 10000000) return false;
  out = int(v);
  return true;
}

bool parseDouble(const std::string& s, double& out) {
  if (s.empty()) return false;
  char* end = nullptr;
  double v = std::strtod(s.c_str(), &end);
  if (*end != '\0') return false;
  out = v;
  return true;
}

std::vector<std::string> words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> out;
  std::string w;
  while (in >> w) out.push_back(w);
  return out;
}

// Reads one word such as "440+480/2000": frequencies joined by plus signs, then a duration in
// milliseconds after the slash. Without a duration the segment is continuous.
std::optional<std::string> parseSegment(const std::string& word, ToneSegment& seg) {
  std::string freqs = word, ms;
  if (auto slash = word.find('/'); slash != std::string::npos) {
    freqs = word.substr(0, slash);
    ms = word.substr(slash + 1);
  }
  seg = {};
  // An explicit 0 is refused, because a zero duration is how a continuous segment is marked.
  if (!ms.empty() && (!parseInt(ms, seg.ms) || seg.ms <= 0)) return "bad duration in \"" + word + "\"";
  size_t start = 0;
  // The bound includes the end of the text, so "440+" yields an empty last part and is refused
  // rather than read as 440.
  while (start <= freqs.size()) {
    size_t plus = freqs.find('+', start);
    std::string f = freqs.substr(start, plus == std::string::npos ? std::string::npos : plus - start);
    int hz = 0;
    if (!parseInt(f, hz) || hz < 0 || hz >= 4000) return "bad frequency in \"" + word + "\"";
    // Frequency 0 stands for silence and is not stored: "0/500" becomes a segment of 500 ms with
    // no frequencies.
    if (hz > 0) seg.freqs.push_back(hz);
    if (plus == std::string::npos) break;
    start = plus + 1;
  }
  if (seg.freqs.size() > 4) return "more than four frequencies in \"" + word + "\"";
  return std::nullopt;
}

std::optional<std::string> parseCadence(const std::string& text, std::vector<int>& out) {
  std::vector<int> v;
  for (const auto& w : words(text)) {
    int ms = 0;
    if (!parseInt(w, ms) || ms <= 0) return "bad ring cadence \"" + text + "\"";
    v.push_back(ms);
  }
  // Values alternate between on and off times, starting with on: "2000 4000" rings for 2 seconds
  // and pauses for 4. An odd count would leave a ring without its pause.
  if (v.empty() || v.size() % 2 != 0) return "ring cadence needs on/off pairs";
  out = v;
  return std::nullopt;
}

TonePlan makePlan(const std::string& name, const std::map<std::string, std::string>& keys) {
  TonePlan plan;
  plan.name = name;
  // The keys arrive in alphabetical order, not as written, and messages are dropped. The literals
  // of a built-in plan must therefore be valid and must not depend on their order.
  for (const auto& [k, v] : keys) applyTonePlanKey(plan, k, v);
  return plan;
}

}  // namespace

// The grammar is a level, one or more segments and an optional final "once". "-24 480+620/500
// 0/500" is a level of -24 with 500 ms of two frequencies and 500 ms of silence, repeated.
std::optional<std::string> parseToneSpec(const std::string& text, ToneSpec& out) {
  auto w = words(text);
  if (w.empty()) return "empty tone";
  ToneSpec spec;
  if (!parseDouble(w[0], spec.levelDbm0) || spec.levelDbm0 > 3.0 || spec.levelDbm0 < -90.0)
    return "bad level \"" + w[0] + "\" (dBm0 expected)";
  for (size_t i = 1; i < w.size(); ++i) {
    // Accepted as the last word only. Anywhere else it reaches parseSegment() and fails as a bad
    // frequency.
    if (w[i] == "once" && i + 1 == w.size()) {
      spec.repeat = false;
      break;
    }
    ToneSegment seg;
    if (auto err = parseSegment(w[i], seg)) return err;
    spec.segments.push_back(seg);
  }
  if (spec.segments.empty()) return "tone without segments";
  for (size_t i = 0; i < spec.segments.size(); ++i)
    if (spec.segments[i].ms == 0 && spec.segments.size() > 1) return "only a single segment may be continuous";
  // Assigned only after every check has passed, so a failed parse keeps the caller's previous
  // tone.
  out = spec;
  return std::nullopt;
}

// Writes text that parseToneSpec() accepts again. The level is printed with the stream's default
// six significant digits, so a longer fraction is rounded.
std::string formatToneSpec(const ToneSpec& spec) {
  std::ostringstream out;
  out << spec.levelDbm0;
  for (const auto& seg : spec.segments) {
    out << ' ';
    // The parser needs a frequency in every segment, so silence is written as 0.
    if (seg.freqs.empty()) out << 0;
    for (size_t i = 0; i < seg.freqs.size(); ++i) out << (i ? "+" : "") << seg.freqs[i];
    if (seg.ms) out << '/' << seg.ms;
  }
  if (!spec.repeat) out << " once";
  return out.str();
}

std::optional<std::string> applyTonePlanKey(TonePlan& plan, const std::string& key, const std::string& value) {
  ToneSpec* tone = nullptr;
  if (key == "dial")
    tone = &plan.dial;
  else if (key == "ringback")
    tone = &plan.ringback;
  else if (key == "busy")
    tone = &plan.busy;
  else if (key == "congestion")
    tone = &plan.congestion;
  else if (key == "sit")
    tone = &plan.sit;
  else if (key == "disconnect")
    tone = &plan.disconnect;
  // All tone keys share this one parse; a null pointer means the key is something else.
  if (tone) return parseToneSpec(value, *tone);

  if (key == "ring") return parseCadence(value, plan.ringCadence);
  if (key == "callerid") {
    auto w = words(value);
    if (w.empty()) return "empty callerid";
    if (w[0] == "none")
      plan.callerId = CallerIdMode::None;
    else if (w[0] == "bell202")
      plan.callerId = CallerIdMode::Bell202;
    else if (w[0] == "v23")
      plan.callerId = CallerIdMode::V23;
    else
      return "callerid must be none, bell202 or v23";
    // The format is optional. "bell202" alone keeps the format the plan already has.
    for (size_t i = 1; i < w.size(); ++i) {
      if (w[i] == "single")
        plan.callerIdFormat = CallerIdFormat::Single;
      else if (w[i] == "multiple")
        plan.callerIdFormat = CallerIdFormat::Multiple;
      else
        return "callerid format must be single or multiple";
    }
    // Applied after the format words, so "v23 single" still ends up as Multiple.
    if (plan.callerId == CallerIdMode::V23) plan.callerIdFormat = CallerIdFormat::Multiple;
    return std::nullopt;
  }
  if (key == "callerid-delay") {
    int ms = 0;
    if (!parseInt(value, ms) || ms < 0 || ms > 10000) return "bad callerid-delay";
    plan.callerIdDelayMs = ms;
    return std::nullopt;
  }
  if (key == "answer") {
    if (value == "reversal")
      plan.answerReversal = true;
    else if (value == "none")
      plan.answerReversal = false;
    else
      return "answer must be reversal or none";
    return std::nullopt;
  }
  if (key == "clear") {
    auto w = words(value);
    if (w.size() >= 1 && w[0] == "tone" && w.size() == 1) {
      plan.clear = ClearSignal::Tone;
      return std::nullopt;
    }
    if (w.size() >= 1 && w[0] == "loop-break") {
      // Starts from the plan's current time, so "loop-break" without a number keeps it, while
      // "loop-break 800" replaces it. The plan is changed only after the time and word count have
      // passed.
      int ms = plan.clearBreakMs;
      if (w.size() == 2 && (!parseInt(w[1], ms) || ms < 20 || ms > 10000)) return "bad loop-break time";
      if (w.size() > 2) return "clear = loop-break [ms]";
      plan.clear = ClearSignal::LoopBreak;
      plan.clearBreakMs = ms;
      return std::nullopt;
    }
    return "clear must be \"tone\" or \"loop-break [ms]\"";
  }
  return "unknown key \"" + key + "\"";
}

const std::map<std::string, TonePlan>& builtinTonePlans() {
  // Built on the first call and kept until the program ends, so references into the map stay
  // valid. To adapt a plan, copy it and apply further keys to the copy.
  static const std::map<std::string, TonePlan> plans = {
      {"north-america", makePlan("north-america", {{"dial", "-13 350+440"},
                                                   {"ringback", "-19 440+480/2000 0/4000"},
                                                   {"busy", "-24 480+620/500 0/500"},
                                                   {"congestion", "-24 480+620/250 0/250"},
                                                   {"sit", "-24 950/330 1400/330 1750/330 0/4000"},
                                                   {"disconnect", "-24 480+620/250 0/250"},
                                                   {"ring", "2000 4000"},
                                                   {"callerid", "bell202 multiple"},
                                                   {"answer", "none"},
                                                   {"clear", "loop-break 800"}})},
      {"europe-425", makePlan("europe-425", {{"dial", "-13 425"},
                                             {"ringback", "-19 425/1000 0/4000"},
                                             {"busy", "-19 425/500 0/500"},
                                             {"congestion", "-19 425/250 0/250"},
                                             {"sit", "-24 950/330 1400/330 1800/330 0/1000"},
                                             {"disconnect", "-19 425/500 0/500"},
                                             {"ring", "1000 4000"},
                                             {"callerid", "v23"},
                                             {"answer", "reversal"},
                                             {"clear", "tone"}})},
  };
  return plans;
}

}  // namespace kl::sim::line
