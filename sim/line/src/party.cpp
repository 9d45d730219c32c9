/*
 * Turns text key/value settings into fields of a PartyBehaviour, one pair per call. applyPartyKey
 * compares the key with each known name, checks the value and stores it; an empty optional means
 * success, and a string is the message to show. A rejected value leaves its field as it was, so
 * calls may come in any order and a later one overrides an earlier one.
 */
#include "sim/line/party.h"

#include <cstdlib>

namespace kl::sim::line {

namespace {

// The whole text must be a number from 0 to max: "250ms" stops strtol at the m and fails. A number
// too big for long comes back clamped to LONG_MAX, which is above max and fails too. On failure
// out is not written.
bool parseMs(const std::string& s, int max, int& out) {
  if (s.empty()) return false;
  char* end = nullptr;
  long v = std::strtol(s.c_str(), &end, 10);
  if (*end != '\0' || v < 0 || v > max) return false;
  out = int(v);
  return true;
}

}  // namespace

std::optional<std::string> applyPartyKey(PartyBehaviour& b, const std::string& key, const std::string& value) {
  if (key == "refuse") {
    if (value == "none")
      b.refusal = Refusal::None;
    else if (value == "busy")
      b.refusal = Refusal::Busy;
    else if (value == "no-answer")
      b.refusal = Refusal::NoAnswer;
    else if (value == "sit")
      b.refusal = Refusal::Sit;
    else if (value == "congestion")
      b.refusal = Refusal::Congestion;
    else
      return "refuse must be none, busy, no-answer, sit or congestion";
    return std::nullopt;
  }
  if (key == "answer-after") {
    if (!parseMs(value, 1000, b.answerAfterRings)) return "answer-after must be a ring count 0-1000";
    return std::nullopt;
  }
  if (key == "media") {
    auto m = mediaKindFromName(value);
    if (!m) return "media must be silent, voice, machine, fax-cng, fax-ced or file";
    b.media = *m;
    return std::nullopt;
  }
  if (key == "file") {
    b.file = value;
    return std::nullopt;
  }
  if (key == "loop") {
    if (value == "yes" || value == "on" || value == "1" || value == "true")
      b.loop = true;
    else if (value == "no" || value == "off" || value == "0" || value == "false")
      b.loop = false;
    else
      return "loop must be yes or no";
    return std::nullopt;
  }
  if (key == "hangup-after") {
    if (!parseMs(value, 86400000, b.hangupAfterMs)) return "hangup-after must be milliseconds";
    return std::nullopt;
  }
  if (key == "digits") {
    // The string is checked in full before it is stored. Lower-case a-d pass and are kept as
    // typed, and an empty value clears the digits.
    for (char c : value)
      if (!((c >= '0' && c <= '9') || c == '*' || c == '#' || (c >= 'A' && c <= 'D') || (c >= 'a' && c <= 'd')))
        return "digits may hold 0-9, *, # and A-D only";
    b.digits = value;
    return std::nullopt;
  }
  if (key == "digits-after") {
    if (!parseMs(value, 86400000, b.digitsAfterMs)) return "digits-after must be milliseconds";
    return std::nullopt;
  }
  return "unknown key \"" + key + "\"";
}

}  // namespace kl::sim::line
