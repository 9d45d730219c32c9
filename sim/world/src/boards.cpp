/*
 * Turns the board sections of a parsed world into checked configuration records, one pass per bus
 * type. Each section gets its own SectionReader, which supplies defaults, checks ranges and, once
 * every key has been read, rejects the leftovers. Only then is the EEPROM image settled, because
 * its default is derived from the other keys, and the board is compared with those accepted before
 * it. The first error throws, so a caller gets either all boards in file order or none. Fault
 * names go through one table that serves lookups in both directions.
 */
#include "sim/world/boards.h"

#include <set>
#include <utility>

#include "hapi/hapi.h"

namespace kl::sim::world {
namespace {

struct FaultEntry {
  Fault fault;
  std::string_view name;
};

// The single source for faultName, faultByName and allFaults. Keep it in the order of the enum,
// which allFaults promises, and add a row for each new fault, or its name reads as "unknown" and
// worlds cannot select it.
constexpr FaultEntry kFaults[] = {
    {Fault::NoReadyWord, "no-ready-word"},
    {Fault::SilentEeprom, "silent-eeprom"},
    {Fault::WrongLoadPage, "wrong-load-page"},
    {Fault::BadStartReply, "bad-start-reply"},
    {Fault::NoResetReply, "no-reset-reply"},
    {Fault::NoVersionReply, "no-version-reply"},
    {Fault::StuckCommandFlag, "stuck-command-flag"},
    {Fault::MissingRegisterReply, "missing-register-reply"},
    {Fault::SpuriousInterrupt, "spurious-interrupt"},
    {Fault::BadLocalChannel, "bad-local-channel"},
    {Fault::LostInterrupt, "lost-interrupt"},
    {Fault::NoHookReply, "no-hook-reply"},
};

// Combines the listed switches into one bit set. An absent key gives 0, repeated names are
// harmless, and "none" adds nothing, so it does not cancel other names in the list.
FaultSet readFaults(SectionReader& r, std::string_view key) {
  FaultSet set = 0;
  for (const std::string& w : r.words(key)) {
    if (w == "none") continue;
    auto f = faultByName(w);
    // fail() never returns, so f holds a value below.
    if (!f) r.fail(key, "unknown fault switch '" + w + "'");
    set |= FaultSet(*f);
  }
  return set;
}

}  // namespace

std::string_view faultName(Fault f) {
  for (const FaultEntry& e : kFaults)
    if (e.fault == f) return e.name;
  return "unknown";
}

std::optional<Fault> faultByName(std::string_view name) {
  for (const FaultEntry& e : kFaults)
    if (e.name == name) return e.fault;
  return std::nullopt;
}

const std::vector<Fault>& allFaults() {
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid.
  static const std::vector<Fault> all = [] {
    std::vector<Fault> v;
    for (const FaultEntry& e : kFaults) v.push_back(e.fault);
    return v;
  }();
  return all;
}

unsigned PciBoardConfig::dsps() const { return hapi::pciDsps(type); }
unsigned PciBoardConfig::channels() const { return hapi::pciChannels(type); }

// Expects the other fields of c to be final, since it copies them; words not set here stay zero.
std::vector<uint16_t> defaultPciEeprom(const PciBoardConfig& c) {
  std::vector<uint16_t> e(hapi::kPciEepromWords, 0);
  e[0] = c.subsystemVendorId;
  e[1] = c.subsystemId;
  e[20] = c.hardwareId;
  // Keeps the low 16 bits only: serial 100005 (0x186A5) is stored as 0x86A5.
  e[22] = uint16_t(c.serial);
  e[hapi::kEepromTypeWord] = uint16_t(c.type & 0xFF);
  return e;
}

std::vector<PciBoardConfig> pciBoards(const Document& doc) {
  std::vector<PciBoardConfig> boards;
  // Bus and slot pairs taken so far, across all sections of this document.
  std::set<std::pair<unsigned, unsigned>> slots;
  for (const Section* s : doc.ofType("pci-board")) {
    SectionReader r(doc, *s);
    PciBoardConfig c;
    c.name = s->name;
    c.line = s->line;
    c.bus = unsigned(r.number("bus", 0, 0, 7));
    c.slot = unsigned(r.number("slot", 0, 0, 31));
    c.vendorId = uint16_t(r.number("vendor-id", c.vendorId, 0, 0xFFFF));
    c.deviceId = uint16_t(r.number("device-id", c.deviceId, 0, 0xFFFF));
    c.subsystemVendorId = uint16_t(r.number("subsystem-vendor-id", c.subsystemVendorId, 0, 0xFFFF));
    c.subsystemId = uint16_t(r.number("subsystem-id", c.subsystemId, 0, 0xFFFF));
    c.irq = uint8_t(r.number("irq", c.irq, 1, 15));
    c.type = r.character("type", c.type);
    c.hardwareId = uint16_t(r.number("hardware-id", c.hardwareId, 0, 0xFFFF));
    c.optionWord10 = uint16_t(r.number("option-word-10", c.optionWord10, 0, 0xFFFF));
    c.optionWord11 = uint16_t(r.number("option-word-11", c.optionWord11, 0, 0xFFFF));
    // The default differs for every bus and slot, since slot stays below 32: bus 0 slot 5 gives
    // 100005, bus 1 slot 0 gives 100032. It uses c.bus and c.slot, so those must be read first.
    c.serial = r.number("serial", 100000 + c.bus * 32 + c.slot, 0, 0xFFFFFFFFFFFFull);
    c.firmwareVersion = uint16_t(r.number("firmware-version", c.firmwareVersion, 0, 0xFFFF));
    c.firmwareType = uint16_t(r.number("firmware-type", c.firmwareType, 0, 0xFFFF));
    c.oemText = r.text("oem-text", "");
    if (c.oemText.size() > size_t(2) * hapi::kOemTextWords) r.fail("oem-text", "longer than 32 characters");
    FaultSet both = readFaults(r, "faults");
    // The common switches are added to each DSP's own; a per-DSP key cannot remove one.
    c.faults[0] = both | readFaults(r, "faults-dsp1");
    c.faults[1] = both | readFaults(r, "faults-dsp2");
    // Asked separately because numbers() returns an empty list both for an absent key and for an
    // empty value. An empty value counts as given and yields an all-zero image.
    bool eepromGiven = r.has("eeprom");
    auto eeprom = r.numbers("eeprom", hapi::kPciEepromWords, 0, 0xFFFF);
    // Must follow the last read, or a valid key would be reported as unknown.
    r.finish();
    if (eepromGiven) {
      c.eeprom.assign(eeprom.begin(), eeprom.end());
      // A short list is padded with zeros, not with the derived defaults.
      c.eeprom.resize(hapi::kPciEepromWords, 0);
    } else {
      c.eeprom = defaultPciEeprom(c);
    }
    // emplace reports false when the pair is already present, which makes the later section the
    // one at fault.
    if (!slots.emplace(c.bus, c.slot).second)
      r.failSection("bus " + std::to_string(c.bus) + " slot " + std::to_string(c.slot) + " is already taken");
    boards.push_back(std::move(c));
  }
  return boards;
}

std::vector<IsaBoardConfig> isaBoards(const Document& doc) {
  std::vector<IsaBoardConfig> boards;
  for (const Section* s : doc.ofType("isa-board")) {
    SectionReader r(doc, *s);
    IsaBoardConfig c;
    c.name = s->name;
    c.line = s->line;
    // The upper limit leaves room for two units of 16 ports: 0xFFE0 + 32 is 0x10000, the end of
    // the port space.
    c.port = uint16_t(r.number("port", c.port, 0x100, 0xFFE0));
    if (c.port % 16 != 0) r.fail("port", "not a multiple of 16");
    c.channels = unsigned(r.number("channels", c.channels, 2, 16));
    // The range check above still lets through values such as 6, which the unit and DSP arithmetic
    // does not cater for.
    if (c.channels != 2 && c.channels != 4 && c.channels != 8 && c.channels != 16)
      r.fail("channels", "a board has 2, 4, 8 or 16 channels");
    c.type = unsigned(r.number("type", c.type, 0, 0xFF));
    c.hardwareId = uint16_t(r.number("hardware-id", c.hardwareId, 0, 0xFFFF));
    c.optionWord10 = uint16_t(r.number("option-word-10", c.optionWord10, 0, 0xFFFF));
    c.optionWord11 = uint16_t(r.number("option-word-11", c.optionWord11, 0, 0xFFFF));
    // Follows the port, so boards on different ports get different defaults: 0x300 gives 200768.
    c.serial = r.number("serial", 200000 + c.port, 0, 0xFFFFFFFFFFFFull);
    c.firmwareVersion = uint16_t(r.number("firmware-version", c.firmwareVersion, 0, 0xFFFF));
    c.firmwareType = uint16_t(r.number("firmware-type", c.firmwareType, 0, 0xFFFF));
    c.oemText = r.text("oem-text", "");
    if (c.oemText.size() > size_t(2) * hapi::kOemTextWords) r.fail("oem-text", "longer than 32 characters");
    c.signature = r.character("signature", c.signature);
    FaultSet all = readFaults(r, "faults");
    // All four keys are accepted whatever the channel count, so faults may be set for DSPs the
    // board does not have.
    for (unsigned d = 0; d < 4; ++d) c.faults[d] = all | readFaults(r, "faults-dsp" + std::to_string(d + 1));
    bool eepromGiven = r.has("eeprom");
    auto eeprom = r.numbers("eeprom", hapi::kIsaEepromWords, 0, 0xFFFF);
    r.finish();
    if (eepromGiven) {
      c.eeprom.assign(eeprom.begin(), eeprom.end());
      c.eeprom.resize(hapi::kIsaEepromWords, 0);
    } else {
      c.eeprom.assign(hapi::kIsaEepromWords, 0);
      c.eeprom[hapi::kEepromIsaChannelWord] = c.channelCode();
      c.eeprom[20] = c.hardwareId;
      c.eeprom[22] = uint16_t(c.serial);
    }
    for (const IsaBoardConfig& o : boards) {
      // The ends are exclusive. A 16-channel board at 0x300 ends at 0x320, so it clashes with a
      // board at 0x310 but not with one at 0x320.
      unsigned end = c.port + 16 * c.units(), otherEnd = o.port + 16 * o.units();
      if (c.port < otherEnd && o.port < end) r.failSection("ports overlap those of board " + o.name);
    }
    boards.push_back(std::move(c));
  }
  return boards;
}

}  // namespace kl::sim::world
