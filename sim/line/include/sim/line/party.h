// How a far-end party (or a station phone's user) behaves when called.
#pragma once

#include <optional>
#include <string>

#include "sim/line/party_media.h"

namespace kl::sim::line {

enum class Refusal { None, Busy, NoAnswer, Sit, Congestion };

struct PartyBehaviour {
  Refusal refusal = Refusal::None;
  int answerAfterRings = 2;  // 0: never answers by itself
  MediaKind media = MediaKind::Silent;
  std::string file;       // for MediaKind::File
  bool loop = false;      // play the file for ever
  int hangupAfterMs = 0;  // after answer; 0: stays on the line
  std::string digits;     // pressed after answer
  int digitsAfterMs = 1000;
};

// Applies one key ("refuse", "answer-after", "media", "file", "loop",
// "hangup-after", "digits", "digits-after"); returns an error text for a bad
// key or value. Keys the behaviour does not know give "unknown key".
std::optional<std::string> applyPartyKey(PartyBehaviour& b, const std::string& key, const std::string& value);

}  // namespace kl::sim::line
