// The line sections of the world file.
//
//   [exchange NAME]              at most one; settings of the exchange
//   plan = north-america         tone plan of lines and parties without their own
//   interdigit-timeout = 4000    ms between digits before the number is taken as complete
//   first-digit-timeout = 15000  ms of dial tone without a digit before congestion
//   access-code = 9              digits that give a second dial tone (optional)
//   noise = -70                  noise level on every line in dBm0 (optional)
//
//   [tones NAME]                 a tone plan (adds to or replaces a built-in one)
//   dial = -13 350+440           LEVEL SEGMENT... [once]; SEGMENT = F[+F...][/MS], F 0 = silence
//   ringback = -19 440+480/2000 0/4000
//   busy, congestion, sit, disconnect = ...
//   ring = 2000 4000             ring cadence: on/off pairs in ms
//   callerid = bell202 multiple  none | bell202 [single|multiple] | v23
//   callerid-delay = 500         ms after the first ring
//   answer = none                none | reversal (polarity reversal to the caller on answer)
//   clear = loop-break 800       loop-break [ms] | tone (the disconnect tone)
//
//   [line NAME]                  a trunk of the exchange
//   number = 5551001             its directory number
//   board = board0               the board and channel it is wired to (optional)
//   channel = 0
//   plan = north-america
//   noise = -60                  noise level on this line in dBm0 (optional)
//   caller-name = "Sales"        the name its calls present in caller ID
//
//   [phone NAME]                 a station phone wired to a board channel
//   board = board0
//   channel = 6
//   answer-after = 0             rings before the phone answers by itself (0: never)
//   ...                          and the party keys below for what its user does
//
//   [party NAME]                 a scripted far end reached by number
//   number = 5552000
//   caller-name = "Fax"
//   refuse = none                none | busy | no-answer | sit | congestion
//   answer-after = 2             rings before answering
//   media = silent               silent | voice | machine | fax-cng | fax-ced | file
//   file = /path/greeting.wav    8 kHz 16-bit mono WAVE or raw samples
//   loop = no
//   hangup-after = 0             ms after answer (0: stays)
//   digits = 12#                 pressed after answer
//   digits-after = 1000
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sim/line/party.h"
#include "sim/line/tone_plan.h"

namespace kl::sim::world {
struct Document;
}

namespace kl::sim::line {

struct LineConfig {
  std::string name, number, plan, board, callerName;
  int channel = -1;
  std::optional<double> noiseDbm0;
};

struct PhoneConfig {
  std::string name, board;
  int channel = -1;
  PartyBehaviour behaviour;
};

struct PartyConfig {
  std::string name, number, plan, callerName;
  PartyBehaviour behaviour;
};

struct ExchangeConfig {
  std::string plan = "north-america";
  int interdigitMs = 4000;
  int firstDigitMs = 15000;
  std::string accessCode;
  std::optional<double> noiseDbm0;
  std::map<std::string, TonePlan> plans = builtinTonePlans();
  std::vector<LineConfig> lines;
  std::vector<PhoneConfig> phones;
  std::vector<PartyConfig> parties;
};

// Section types read here.
inline constexpr const char* kLineSectionTypes[] = {"exchange", "tones", "line", "phone", "party"};

// Reads the line sections of a world; throws world::WorldError for a bad
// value, an unknown key, an unknown plan, a duplicate number or two lines on
// one board channel.
ExchangeConfig readExchangeConfig(const world::Document& doc);

// Six trunks on channels 0-5 and two phones on 6-7 of one board.
ExchangeConfig defaultExchangeConfig(const std::string& board);

}  // namespace kl::sim::line
