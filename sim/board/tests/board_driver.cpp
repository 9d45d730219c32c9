/*
 * Drives a PCI board through HAL calls: finds it in configuration space, maps three of its windows
 * and downloads firmware through mailboxes in DSP memory. A command puts its data, if it has some,
 * in the command data area, then five words in the command mailbox, and raises the command flag
 * last. Replies come back through the message mailbox and its flag, and reading one acknowledges
 * it. bringUp strings the steps together in the order the board needs, with a DSP held in reset
 * while its boot block is written. A failed step shows as false, zero or an empty optional.
 */
#include "board_driver.h"

#include <cstring>
#include <thread>

#include "hapi/boot_block.h"
#include "kl/clock.h"
#include "kl/test_wait.h"

namespace kl::sim::board::testing {
namespace {

void sleepMs(unsigned ms) { kl::clock::sleepForMs(ms); }

// The fixture's replies wait by the clock, generously: a loaded machine may
// not run the simulated DSP's thread for a while, and these waits are not the
// driver's time limits (the driver's own tests hold those).
constexpr unsigned kReplyWaitMs = 3000;

// The condition is called repeatedly and may have side effects: several callers below read and
// acknowledge a message in it, so a message they reject is gone.
template <typename Ready>
bool waitUntil(unsigned ms, Ready ready) {
  return kl::testing::waitUntil(ready, std::chrono::milliseconds(ms));
}

uint16_t get16(const std::vector<uint8_t>& f, size_t at) { return uint16_t(f[at] | f[at + 1] << 8); }
uint32_t get32(const std::vector<uint8_t>& f, size_t at) {
  return uint32_t(get16(f, at)) | uint32_t(get16(f, at + 2)) << 16;
}

}  // namespace

std::vector<FoundBoard> scanPciBoards() {
  std::vector<FoundBoard> out;
  for (ULONG bus = 0; bus < PCI_MAX_BUSES; ++bus) {
    for (ULONG dev = 0; dev < PCI_MAX_DEVICES; ++dev) {
      PCI_SLOT_NUMBER s;
      s.u.AsULONG = 0;
      s.u.bits.DeviceNumber = dev;
      FoundBoard b;
      ULONG n = HalGetBusData(PCIConfiguration, bus, s.u.AsULONG, &b.config, sizeof b.config);
      if (n == 0) break;  // no such bus
      if (n < 2 || b.config.VendorID == PCI_INVALID_VENDORID) continue;
      if (b.config.VendorID == hapi::kPciVendorId && b.config.DeviceID == hapi::kPciDeviceId &&
          b.config.u.type0.SubVendorID == hapi::kPciSubsystemVendorId &&
          b.config.u.type0.SubSystemID == hapi::kPciSubsystemId) {
        b.bus = bus;
        b.slot = dev;
        out.push_back(b);
      }
    }
  }
  return out;
}

uint32_t probeBarSize(const FoundBoard& b, unsigned bar) {
  ULONG offset = 0x10 + 4 * bar, saved = 0, ones = 0xFFFFFFFF, probed = 0;
  HalGetBusDataByOffset(PCIConfiguration, b.bus, b.slot, &saved, offset, 4);
  HalSetBusDataByOffset(PCIConfiguration, b.bus, b.slot, &ones, offset, 4);
  HalGetBusDataByOffset(PCIConfiguration, b.bus, b.slot, &probed, offset, 4);
  // The old value goes back before the result is worked out, because the window does not answer at
  // its proper address while the BAR holds the probe value.
  HalSetBusDataByOffset(PCIConfiguration, b.bus, b.slot, &saved, offset, 4);
  // The low four bits are flags, not address. A 128-byte window answers 0xFFFFFF80, whose
  // complement plus one is 0x80; a BAR without address bits gives 0.
  probed &= ~0xFu;
  return probed ? ~probed + 1 : 0;
}

BoardDriver::BoardDriver(const FoundBoard& b) {
  for (unsigned w = 0; w < 3; ++w) {
    PHYSICAL_ADDRESS pa;
    pa.QuadPart = b.config.u.type0.BaseAddresses[w] & ~0xFu;
    // Probing moves the window for a moment, so it comes before the mapping. The size is kept
    // because the unmap call needs the same length.
    sizes_[w] = probeBarSize(b, w);
    windows_[w] = static_cast<PUCHAR>(MmMapIoSpace(pa, sizes_[w], MmNonCached));
  }
}

BoardDriver::~BoardDriver() {
  for (unsigned w = 0; w < 3; ++w)
    if (windows_[w]) MmUnmapIoSpace(windows_[w], sizes_[w]);
}

uint32_t BoardDriver::plxRead(unsigned offset) {
  return READ_REGISTER_ULONG(reinterpret_cast<PULONG>(windows_[0] + offset));
}
void BoardDriver::plxWrite(unsigned offset, uint32_t value) {
  WRITE_REGISTER_ULONG(reinterpret_cast<PULONG>(windows_[0] + offset), value);
}
uint16_t BoardDriver::ctrlRead(unsigned offset) {
  return READ_REGISTER_USHORT(reinterpret_cast<PUSHORT>(windows_[2] + offset));
}
void BoardDriver::ctrlWrite(unsigned offset, uint16_t value) {
  WRITE_REGISTER_USHORT(reinterpret_cast<PUSHORT>(windows_[2] + offset), value);
}
// The index counts 16-bit words from the start of the DSP's own memory, so the byte offset is
// twice its sum with the base: word 131 of DSP 1 is at byte 262.
uint16_t BoardDriver::word(unsigned dsp, unsigned index) {
  return READ_REGISTER_USHORT(reinterpret_cast<PUSHORT>(windows_[1] + size_t(2) * (base(dsp) + index)));
}
void BoardDriver::setWord(unsigned dsp, unsigned index, uint16_t value) {
  WRITE_REGISTER_USHORT(reinterpret_cast<PUSHORT>(windows_[1] + size_t(2) * (base(dsp) + index)), value);
}

void BoardDriver::writeWords(unsigned dsp, unsigned index, const uint16_t* data, unsigned count) {
  PUCHAR at = windows_[1] + size_t(2) * (base(dsp) + index);
  // 40 words go out as two bursts of 16 and then 8 single words. The copy into dwords lets the
  // source start at an address that is not dword aligned.
  while (count > 15) {
    ULONG dwords[8];
    std::memcpy(dwords, data, sizeof dwords);
    WRITE_REGISTER_BUFFER_ULONG(reinterpret_cast<PULONG>(at), dwords, 8);
    (void)plxRead(dummy_);
    dummy_ = dummy_ >= hapi::kPlxDummyReadLast ? 0 : dummy_ + 4;
    at += 32;
    data += 16;
    count -= 16;
  }
  if (count) WRITE_REGISTER_BUFFER_USHORT(reinterpret_cast<PUSHORT>(at), const_cast<PUSHORT>(data), count);
}

void BoardDriver::readWords(unsigned dsp, unsigned index, uint16_t* out, unsigned count) {
  PUCHAR at = windows_[1] + size_t(2) * (base(dsp) + index);
  if (count / 2) {
    std::vector<ULONG> d(count / 2);
    READ_REGISTER_BUFFER_ULONG(reinterpret_cast<PULONG>(at), d.data(), ULONG(d.size()));
    std::memcpy(out, d.data(), d.size() * 4);
  }
  // An odd count leaves one word outside the dwords: 5 words are two dwords plus word 4. With an
  // even count the last word is simply read a second time.
  if (count) out[count - 1] = READ_REGISTER_USHORT(reinterpret_cast<PUSHORT>(at + size_t(2) * (count - 1)));
}

bool BoardDriver::writeBoot(unsigned dsp) {
  const auto& prog = hapi::kPciBootProgram;
  writeWords(dsp, hapi::kBootProgramOffset, prog.data(), unsigned(prog.size()));
  std::vector<uint16_t> back(prog.size());
  readWords(dsp, hapi::kBootProgramOffset, back.data(), unsigned(back.size()));
  if (!std::equal(back.begin(), back.end(), prog.begin())) return false;
  // The three words that describe the block follow once the program has read back correctly. A
  // wrong value in one of them leaves the DSP dead when it is released.
  setWord(dsp, 0, hapi::kBootLoadAddress);
  setWord(dsp, 1, hapi::kBootLengthWord);
  setWord(dsp, hapi::kBootControlAddress, hapi::kBootControlWord);
  return word(dsp, 0) == hapi::kBootLoadAddress && word(dsp, 1) == hapi::kBootLengthWord &&
         word(dsp, hapi::kBootControlAddress) == hapi::kBootControlWord;
}

bool BoardDriver::waitReady(unsigned dsp) {
  return waitUntil(kReplyWaitMs, [&] { return word(dsp, hapi::kCommandMailbox) == hapi::kBootReady; });
}

void BoardDriver::postRaw(unsigned dsp, const hapi::Words& w) {
  WRITE_REGISTER_BUFFER_USHORT(reinterpret_cast<PUSHORT>(windows_[1] + size_t(2) * (base(dsp) + hapi::kCommandMailbox)),
                               const_cast<PUSHORT>(w.data()), hapi::kWords);
  // The flag goes up last, as the DSP may take the mailbox as soon as it sees the flag.
  ctrlWrite(hapi::ctrlCommandFlag(dsp), 1);
}

bool BoardDriver::sendCommand(unsigned dsp, hapi::Words w) {
  w[hapi::kChecksum] = hapi::checksum(w);
  for (int i = 0; i < 50000; ++i) {
    if (!commandFlag(dsp)) {
      // The copy has to be in place before postRaw raises the flag, since the firmware checks the
      // command against it.
      setWord(dsp, hapi::kChecksumCopy, w[hapi::kChecksum]);
      postRaw(dsp, w);
      return true;
    }
    kl::clock::sleepFor100ns(100);
  }
  return false;
}

bool BoardDriver::sendTable(unsigned dsp, uint16_t code, uint16_t local, const std::vector<uint16_t>& table) {
  // The wait is done here as well as in sendCommand because the table is written first, and the
  // data area may still belong to a command not yet taken.
  for (int i = 0; i < 50000 && commandFlag(dsp); ++i) kl::clock::sleepFor100ns(100);
  if (commandFlag(dsp)) return false;
  writeWords(dsp, hapi::kCommandData, table.data(), unsigned(table.size()));
  return sendCommand(dsp, hapi::command(code, local, uint16_t(table.size()), hapi::kCommandData));
}

std::optional<hapi::Words> BoardDriver::waitMessage(unsigned dsp, unsigned ms) {
  // A limit of 0 gives one look without sleeping; otherwise there are up to ms + 1 looks, 1 ms
  // apart.
  for (unsigned i = 0; i <= ms; ++i) {
    if (messageFlag(dsp)) {
      hapi::Words w{};
      READ_REGISTER_BUFFER_USHORT(
          reinterpret_cast<PUSHORT>(windows_[1] + size_t(2) * (base(dsp) + hapi::kMessageMailbox)), w.data(),
          hapi::kWords);
      acknowledge(dsp);
      return w;
    }
    if (i < ms) sleepMs(1);
  }
  return std::nullopt;
}

std::optional<hapi::Words> BoardDriver::waitCode(unsigned dsp, uint16_t code, unsigned ms) {
  uint64_t deadline = kl::clock::nowMs() + ms;
  while (true) {
    uint64_t now = kl::clock::nowMs();
    if (now > deadline) return std::nullopt;
    // Unwanted messages use up the same deadline: with 300 ms and a stray message after 120, 180
    // ms are left.
    auto m = waitMessage(dsp, unsigned(deadline - now));
    if (!m) return std::nullopt;
    if ((*m)[0] == code) return m;
  }
}

int BoardDriver::readEepromType(std::vector<uint16_t>* eeprom) {
  sleepMs(10);  // the boot program's settling time, as the driver's download waits it
  postRaw(1, {hapi::BOOT_EEPROM_READ, hapi::kPciEepromWords, 0, 0, hapi::kPciEepromWords + 4});
  int type = 0;
  waitUntil(kReplyWaitMs, [&] {
    auto m = waitMessage(1, 0);
    if (!m || (*m)[0] != hapi::BOOT_MSG_EEPROM) return false;
    std::vector<uint16_t> e(hapi::kPciEepromWords);
    readWords(1, hapi::kCommandData, e.data(), unsigned(e.size()));
    if (eeprom) *eeprom = e;
    type = e[hapi::kEepromTypeWord] & 0xFF;
    return true;
  });
  return type;
}

bool BoardDriver::forwardData(unsigned dsp, const uint16_t* data, unsigned count, unsigned address, unsigned page) {
  sleepMs(1);  // the pause before each section, as the driver's download makes it
  // Drops a message left over from before, so that it cannot pass for the reply to this load.
  acknowledge(dsp);
  writeWords(dsp, hapi::kCommandData, data, count);
  postRaw(dsp, {hapi::BOOT_SECTION_LOAD, uint16_t(page), uint16_t(address), uint16_t(count), 0});
  return waitUntil(kReplyWaitMs, [&] {
    // The reply has to name the page that was sent. One for another page is consumed, and the wait
    // goes on until it times out.
    auto m = waitMessage(dsp, 0);
    return m && (*m)[0] == hapi::BOOT_MSG_LOADED && (*m)[1] == page;
  });
}

bool BoardDriver::loadImage(unsigned dsp, const std::vector<uint8_t>& f, uint32_t* entry, uint16_t* vectorFlag) {
  // The size test comes first so that the fixed fields can be read. The 50 bytes are a 22-byte
  // file header and the 28-byte optional header; section headers of 40 bytes follow, the third one
  // at 130.
  if (f.size() < 50 || get16(f, 16) != 28 || !(get16(f, 18) & 0x0002) || get16(f, 22) != 0x108) return false;
  *entry = get32(f, 38);
  *vectorFlag = 1;
  unsigned sections = get16(f, 2);
  for (unsigned k = 0; k < sections; ++k) {
    size_t h = 50 + 40 * size_t(k);
    if (h + 40 > f.size()) return false;
    // Matches names that begin with "vec". The flag becomes 0 when the physical address is 0x800
    // and 1 otherwise, even if the section itself is then skipped.
    if (std::memcmp(&f[h], "vec", 3) == 0) *vectorFlag = get32(f, h + 8) == 0x800 ? 0 : 1;
    uint32_t size = get32(f, h + 16), at = get32(f, h + 20), addr = get32(f, h + 12);
    uint16_t flags = get16(f, h + 36);
    unsigned page = f[h + 39];
    // Takes sections with a text (0x20) or data (0x40) bit and none of the bits in 0x13, so flags
    // of 0x42 are skipped because of the 0x02.
    if (size == 0 || (flags & 0x13) || !(flags & 0x60)) continue;
    // The size counts words and the offset bytes, hence the factor 2. It is 64 bits wide so that a
    // huge size cannot wrap round and pass the test.
    if (at + 2ull * size > f.size()) return false;
    std::vector<uint16_t> words(size);
    std::memcpy(words.data(), &f[at], 2ull * size);
    for (uint32_t done = 0; done < size;) {
      unsigned piece = std::min<uint32_t>(size - done, hapi::kBootLoadMaxWords);
      if (!forwardData(dsp, words.data() + done, piece, addr + done, page)) return false;
      done += piece;
    }
  }
  return true;
}

bool BoardDriver::startFirmware(unsigned dsp, uint32_t entry, uint16_t vectorFlag) {
  postRaw(dsp, {hapi::BOOT_START, 0, uint16_t(entry), 0, vectorFlag});
  return waitUntil(kReplyWaitMs, [&] {
    auto m = waitMessage(dsp, 0);
    return m && (*m)[0] == hapi::BOOT_MSG_STARTED && (*m)[3] == 1;
  });
}

bool BoardDriver::bringUp(const std::vector<uint8_t>& coff, bool dual, std::string* failure) {
  auto fail = [&](const char* what) {
    if (failure) *failure = what;
    return false;
  };
  ctrlWrite(hapi::CTRL_RESET_RUN, hapi::RESET_RUN_HOLD);
  if (!writeBoot(1)) return fail("boot write DSP 1");
  ctrlWrite(hapi::CTRL_RESET_RUN, hapi::RESET_RUN_DSP1);
  if (!waitReady(1)) return fail("ready DSP 1");
  if (!readEepromType()) return fail("EEPROM");
  if (dual) {
    if (!writeBoot(2)) return fail("boot write DSP 2");
    ctrlWrite(hapi::CTRL_RESET_RUN, hapi::RESET_RUN_BOTH);
    if (!waitReady(2)) return fail("ready DSP 2");
  }
  for (unsigned d = 1; d <= (dual ? 2u : 1u); ++d) {
    uint32_t entry = 0;
    uint16_t vec = 0;
    if (!loadImage(d, coff, &entry, &vec)) return fail("load");
    if (!startFirmware(d, entry, vec)) return fail("start");
  }
  // On a dual board this repeats the value already there and changes nothing. On a single one it
  // is the first time the bit for DSP 2 is set.
  ctrlWrite(hapi::CTRL_RESET_RUN, hapi::RESET_RUN_BOTH);
  return true;
}

}  // namespace kl::sim::board::testing
