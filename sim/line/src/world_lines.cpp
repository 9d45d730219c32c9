/*
 * Turns the sections of a world document into an ExchangeConfig, and refuses values and
 * combinations that the exchange could not use. Tone plans are read first, then the exchange
 * section, then lines, phones and parties, because later sections refer to plans and to the access
 * code. Sets that live for the whole reading catch numbers, channels and names used twice across
 * section types. Whether a board exists and has the channel is not decided here; the World
 * constructor does that.
 */
#include "sim/line/world_lines.h"

#include <cstdlib>
#include <set>

#include "sim/world/world_file.h"

namespace kl::sim::line {

namespace {

using world::SectionReader;

// A missing key gives no value, while a present one must be wholly a number: "-50" is taken,
// "-50dB" is refused because strtod stops before the end. The empty text needs its own test, since
// strtod ends on its terminator as well.
std::optional<double> noiseLevel(SectionReader& r) {
  auto v = r.text("noise");
  if (!v) return std::nullopt;
  char* end = nullptr;
  double d = std::strtod(v->c_str(), &end);
  if (v->empty() || *end != '\0' || d > -10.0 || d < -100.0)
    r.fail("noise", "noise must be a level in dBm0 from -100 to -10");
  return d;
}

void readBehaviour(SectionReader& r, PartyBehaviour& b) {
  // The keys are applied in this fixed order, whatever their order in the file.
  for (const char* key :
       {"refuse", "answer-after", "media", "file", "loop", "hangup-after", "digits", "digits-after"}) {
    if (auto v = r.text(key))
      if (auto err = applyPartyKey(b, key, *v)) r.fail(key, *err);
  }
  // Checked after the loop because media is applied before file, so the file name is not yet known
  // when media = file is seen.
  if (b.media == MediaKind::File && b.file.empty()) r.failSection("media = file needs a file");
}

// A missing optional key gives an empty string, but a key that is present and empty is an error.
// So an empty result means that the key was left out.
std::string digitsOnly(SectionReader& r, const char* key, bool required) {
  auto v = r.text(key);
  if (!v) {
    if (required) r.failSection(std::string("missing ") + key);
    return "";
  }
  if (v->empty() || v->size() > 20) r.fail(key, "a number of 1 to 20 digits");
  for (char c : *v)
    if (!((c >= '0' && c <= '9') || c == '*' || c == '#')) r.fail(key, "digits 0-9, * and # only");
  return *v;
}

}  // namespace

ExchangeConfig readExchangeConfig(const world::Document& doc) {
  ExchangeConfig cfg;
  auto exchanges = doc.ofType("exchange");
  if (exchanges.size() > 1)
    throw world::WorldError(doc.file, exchanges[1]->line, "only one [exchange] section is allowed");
  for (const auto* s : doc.ofType("tones")) {
    SectionReader r(doc, *s);
    TonePlan plan;
    // A section named after a built-in plan starts from that plan and changes just the keys it
    // gives. Under any other name it starts from a default TonePlan.
    auto builtin = builtinTonePlans().find(s->name);
    if (builtin != builtinTonePlans().end()) plan = builtin->second;
    plan.name = s->name;
    for (const auto& e : s->entries) {
      r.text(e.key);
      if (auto err = applyTonePlanKey(plan, e.key, e.value)) r.fail(e.key, *err);
    }
    cfg.plans[s->name] = plan;
  }
  auto knownPlan = [&](SectionReader& r, const std::string& plan) {
    if (!cfg.plans.count(plan)) r.fail("plan", "no tone plan \"" + plan + "\"");
  };
  for (const auto* s : exchanges) {
    SectionReader r(doc, *s);
    cfg.plan = r.text("plan", cfg.plan);
    knownPlan(r, cfg.plan);
    cfg.interdigitMs = int(r.number("interdigit-timeout", uint64_t(cfg.interdigitMs), 500, 60000));
    cfg.firstDigitMs = int(r.number("first-digit-timeout", uint64_t(cfg.firstDigitMs), 1000, 600000));
    cfg.accessCode = digitsOnly(r, "access-code", false);
    cfg.noiseDbm0 = noiseLevel(r);
    r.finish();
  }
  if (!cfg.plans.count(cfg.plan)) throw world::WorldError(doc.file, 0, "no tone plan \"" + cfg.plan + "\"");

  std::set<std::string> numbers;
  std::set<std::pair<std::string, int>> wired;
  auto claimNumber = [&](SectionReader& r, const std::string& number) {
    // Numbers may not start with the access code: with the code 9, 9115 is refused and 5551009 is
    // accepted. The code must therefore be read before any line or party.
    if (!cfg.accessCode.empty() && number.rfind(cfg.accessCode, 0) == 0)
      r.fail("number", "number begins with the access code");
    if (!numbers.insert(number).second) r.fail("number", "number " + number + " is used twice");
  };
  auto claimChannel = [&](SectionReader& r, const std::string& board, int channel) {
    if (board.empty()) return;
    if (channel < 0) r.failSection("board without channel");
    // Lines and phones share this set, so a phone cannot take a channel that a line already has.
    if (!wired.insert({board, channel}).second)
      r.fail("channel", "channel " + std::to_string(channel) + " of " + board + " is wired twice");
  };

  for (const auto* s : doc.ofType("line")) {
    SectionReader r(doc, *s);
    LineConfig l;
    l.name = s->name;
    l.number = digitsOnly(r, "number", true);
    claimNumber(r, l.number);
    l.board = r.text("board", "");
    // -1 stands for no channel given. claimChannel accepts that only for a line without a board.
    l.channel = r.has("channel") ? int(r.number("channel", 0, 0, 63)) : -1;
    claimChannel(r, l.board, l.channel);
    l.plan = r.text("plan", cfg.plan);
    knownPlan(r, l.plan);
    l.noiseDbm0 = noiseLevel(r);
    l.callerName = r.text("caller-name", "");
    r.finish();
    cfg.lines.push_back(l);
  }
  for (const auto* s : doc.ofType("phone")) {
    SectionReader r(doc, *s);
    PhoneConfig p;
    p.name = s->name;
    // Set before readBehaviour, so that keys in the phone's section are applied on top of it.
    // Parties keep the default of PartyBehaviour.
    p.behaviour.answerAfterRings = 0;
    p.board = r.text("board", "");
    if (p.board.empty()) r.failSection("a phone needs a board and channel");
    p.channel = int(r.number("channel", 0, 0, 63));
    claimChannel(r, p.board, p.channel);
    readBehaviour(r, p.behaviour);
    r.finish();
    cfg.phones.push_back(p);
  }
  for (const auto* s : doc.ofType("party")) {
    SectionReader r(doc, *s);
    PartyConfig p;
    p.name = s->name;
    p.number = digitsOnly(r, "number", true);
    claimNumber(r, p.number);
    p.plan = r.text("plan", cfg.plan);
    knownPlan(r, p.plan);
    p.callerName = r.text("caller-name", "");
    readBehaviour(r, p.behaviour);
    r.finish();
    cfg.parties.push_back(p);
  }
  // Names are unique across lines, phones and parties: control commands use them.
  std::set<std::string> names;
  // The error points to the section met second in the order line, phone, party, which need not be
  // the later one in the file.
  for (const auto* type : {"line", "phone", "party"})
    for (const auto* s : doc.ofType(type))
      if (!names.insert(s->name).second)
        throw world::WorldError(doc.file, s->line, "name \"" + s->name + "\" is used twice");
  return cfg;
}

// Gives a ready configuration for one board: trunk1 to trunk6 on channels 0 to 5 with numbers
// 5551001 to 5551006, and station1 and station2 on channels 6 and 7. The board therefore needs at
// least 8 channels. None of the checks of readExchangeConfig run on it, so a change here must keep
// names, numbers and channels distinct by hand.
ExchangeConfig defaultExchangeConfig(const std::string& board) {
  ExchangeConfig cfg;
  for (int i = 0; i < 6; ++i) {
    LineConfig l;
    l.name = "trunk" + std::to_string(i + 1);
    l.number = "555100" + std::to_string(i + 1);
    l.board = board;
    l.channel = i;
    l.plan = cfg.plan;
    cfg.lines.push_back(l);
  }
  for (int i = 0; i < 2; ++i) {
    PhoneConfig p;
    p.name = "station" + std::to_string(i + 1);
    p.board = board;
    p.channel = 6 + i;
    p.behaviour.answerAfterRings = 0;
    cfg.phones.push_back(p);
  }
  return cfg;
}

}  // namespace kl::sim::line
