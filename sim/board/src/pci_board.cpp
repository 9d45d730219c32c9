/*
 * Models one PCI board as the host sees it: configuration space plus three memory windows, for PLX
 * registers, DSP memory and board control. An access goes through windowOf, which turns an address
 * into a window and offset, and from there to that window's read or write routine, which works on
 * plx_ or on the two Dsp objects. Window bases, the memory enable, the PLX registers and the
 * reset/run word are atomics read without a lock, while m_ orders the writers and guards cfg_ and
 * the histories. DSP events and INTCSR writes call levelChanged_, and the bus then asks
 * interruptAsserted for the actual level.
 */
#include "sim/board/pci_board.h"

#include <algorithm>

#include "kl/clock.h"

namespace kl::sim::board {
namespace {

// Configuration space offsets.
constexpr unsigned kCfgVendor = 0x00, kCfgDevice = 0x02, kCfgCommand = 0x04, kCfgStatus = 0x06;
constexpr unsigned kCfgRevision = 0x08, kCfgClass = 0x09, kCfgHeader = 0x0E, kCfgBar0 = 0x10;
constexpr unsigned kCfgSubVendor = 0x2C, kCfgSubsystem = 0x2E, kCfgIntLine = 0x3C, kCfgIntPin = 0x3D;
constexpr uint16_t kCommandMemory = 0x0002;

// Window placement inside a board's 64 KiB block at power-up.
constexpr uint64_t kWindowOffset[PciBoard::kWindows] = {0x8000, 0x0000, 0x8100};

// Configuration space is little-endian, so the low byte goes first whatever the host's own order:
// 0x0280 at offset 6 is stored as 0x80, 0x02.
void put16(std::array<uint8_t, 256>& c, unsigned off, uint16_t v) {
  c[off] = uint8_t(v);
  c[off + 1] = uint8_t(v >> 8);
}
void put32(std::array<uint8_t, 256>& c, unsigned off, uint32_t v) {
  for (unsigned i = 0; i < 4; ++i) c[off + i] = uint8_t(v >> (8 * i));
}
uint32_t get32(const std::array<uint8_t, 256>& c, unsigned off) {
  return uint32_t(c[off]) | uint32_t(c[off + 1]) << 8 | uint32_t(c[off + 2]) << 16 | uint32_t(c[off + 3]) << 24;
}

}  // namespace

PciBoard::PciBoard(const world::PciBoardConfig& config, uint64_t windowBlock, std::function<void()> levelChanged)
    : config_(config),
      windowBlock_(windowBlock),
      levelChanged_(std::move(levelChanged)),
      identity_(std::make_shared<BoardIdentity>(pciIdentity(config))),
      log_(std::make_shared<CommandLog>()) {
  // Both DSPs are created even when dualDsp() is false, because fault checks and shutdown touch
  // both entries. The callback does nothing until ready_ is set at the end, so a DSP that signals
  // early cannot reach the owner while the board is half built.
  for (unsigned i = 0; i < 2; ++i) {
    dsps_[i] = std::make_unique<Dsp>(i + 1, identity_, log_, [this] {
      if (ready_.load(std::memory_order_acquire)) levelChanged_();
    });
    dsps_[i]->setFaults(config_.faults[i]);
  }
  resetConfigSpace();
  ready_.store(true, std::memory_order_release);
}

// Both DSPs are stopped before either is destroyed, since answering a level change from one of
// them reads the flags of the other.
PciBoard::~PciBoard() {
  shutdown();
  for (auto& d : dsps_) d.reset();
}

// Clearing ready_ first silences level callbacks that the DSPs might still raise while they stop.
void PciBoard::shutdown() {
  ready_.store(false, std::memory_order_release);
  for (auto& d : dsps_) d->shutdown();
}

void PciBoard::resetConfigSpace() {
  std::lock_guard lk(m_);
  cfg_.fill(0);
  put16(cfg_, kCfgVendor, config_.vendorId);
  put16(cfg_, kCfgDevice, config_.deviceId);
  put16(cfg_, kCfgCommand, 0x0003);  // memory and I/O decoding on, as the firmware set them
  put16(cfg_, kCfgStatus, 0x0280);   // medium DEVSEL timing, fast back-to-back capable
  cfg_[kCfgRevision] = 0x01;
  cfg_[kCfgClass] = 0x00;      // programming interface
  cfg_[kCfgClass + 1] = 0x80;  // sub-class: other
  cfg_[kCfgClass + 2] = 0x06;  // class: bridge
  cfg_[kCfgHeader] = 0x00;
  for (unsigned w = 0; w < kWindows; ++w) {
    // With a block at 0x230000, window 0 lands at 0x238000, window 1 at 0x230000 and window 2 at
    // 0x238100. The BAR bytes and base_ must describe the same place: the host reads the first,
    // address decoding uses the second.
    uint64_t base = windowBlock_ + kWindowOffset[w];
    put32(cfg_, kCfgBar0 + 4 * w, uint32_t(base));
    base_[w].store(base, std::memory_order_release);
  }
  memoryEnabled_.store(true, std::memory_order_release);
  put16(cfg_, kCfgSubVendor, config_.subsystemVendorId);
  put16(cfg_, kCfgSubsystem, config_.subsystemId);
  cfg_[kCfgIntLine] = config_.irq;
  cfg_[kCfgIntPin] = 1;  // INTA#
}

// The order matters. Writing 0 holds the DSPs and appends to the reset/run history, so the
// histories and the command log are cleared afterwards and start empty. writeResetRun and
// resetConfigSpace take m_ themselves, hence the short inner scope. The level is reported last,
// once the interrupt enables are back to 0.
void PciBoard::powerUp() {
  writeResetRun(0);
  {
    std::lock_guard lk(m_);
    for (auto& r : plx_) r.store(0, std::memory_order_release);
    plxWrites_.clear();
    resetRunHistory_.clear();
  }
  log_->clear();
  resetConfigSpace();
  levelChanged_();
}

// ---- configuration space -------------------------------------------------------

void PciBoard::configRead(unsigned offset, void* buf, unsigned len) const {
  // Bytes past the 256 of configuration space read as 0xFF, like a register nobody answers for.
  std::lock_guard lk(m_);
  auto* out = static_cast<uint8_t*>(buf);
  for (unsigned i = 0; i < len; ++i) out[i] = offset + i < cfg_.size() ? cfg_[offset + i] : 0xFF;
}

// Works byte by byte, so an access of any width or alignment gets the same per-register rules.
// Bytes that match no branch, such as the vendor and device ids, keep their value, and bytes past
// the end are dropped.
void PciBoard::configWrite(unsigned offset, const void* buf, unsigned len) {
  std::lock_guard lk(m_);
  const auto* in = static_cast<const uint8_t*>(buf);
  for (unsigned i = 0; i < len && offset + i < cfg_.size(); ++i) {
    unsigned o = offset + i;
    uint8_t v = in[i];
    if (o == kCfgCommand) {
      cfg_[o] = uint8_t(v & 0x47);  // I/O, memory, master, parity response
    } else if (o == kCfgCommand + 1) {
      cfg_[o] = uint8_t(v & 0x01);  // SERR enable
    } else if (o == kCfgStatus || o == kCfgStatus + 1) {
      // status bits are write-one-to-clear; none is ever set here
    } else if (o == 0x0C || o == 0x0D || o == kCfgIntLine) {
      cfg_[o] = v;  // cache line size, latency timer, interrupt line
    } else if (o >= kCfgBar0 && o < kCfgBar0 + 4 * kWindows) {
      cfg_[o] = v;
    }
  }
  // Re-derive the windows: address bits below a window's size read as 0.
  for (unsigned w = 0; w < kWindows; ++w) {
    // This masking gives the usual BAR sizing answer: after all ones are written, a 0x100-byte
    // window reads back 0xFFFFFF00. The low four bits stay 0, which marks a 32-bit,
    // non-prefetchable memory BAR. A result of 0 switches the window off, because windowOf skips a
    // base of 0.
    uint32_t bar = get32(cfg_, kCfgBar0 + 4 * w) & ~(kWindowSize[w] - 1) & ~0xFu;
    put32(cfg_, kCfgBar0 + 4 * w, bar);
    base_[w].store(bar, std::memory_order_release);
  }
  memoryEnabled_.store((cfg_[kCfgCommand] & kCommandMemory) != 0, std::memory_order_release);
}

// ---- memory space ------------------------------------------------------------------

int PciBoard::windowOf(uint64_t addr, unsigned& offset) const {
  if (!memoryEnabled_.load(std::memory_order_acquire)) return -1;
  for (unsigned w = 0; w < kWindows; ++w) {
    uint64_t base = base_[w].load(std::memory_order_acquire);
    if (base != 0 && addr >= base && addr < base + kWindowSize[w]) {
      offset = unsigned(addr - base);
      return int(w);
    }
  }
  return -1;
}

bool PciBoard::decodes(uint64_t addr) const {
  unsigned off;
  return windowOf(addr, off) >= 0;
}

uint64_t PciBoard::windowBase(unsigned window) const {
  return window < kWindows ? base_[window].load(std::memory_order_acquire) : 0;
}

uint32_t PciBoard::memRead(uint64_t addr, unsigned width) {
  unsigned off;
  int w = windowOf(addr, off);
  // An access that runs past its window's end reads the missing bytes as ones.
  if (w < 0 || off + width > kWindowSize[w]) {
    uint32_t v = 0;
    // Each byte is decoded afresh, so one that falls into another window of this board returns
    // that window's data, and one that no window claims returns 0xFF.
    for (unsigned i = 0; i < width; ++i) {
      unsigned o;
      int wi = windowOf(addr + i, o);
      uint8_t b = wi < 0 ? 0xFF : readByte(unsigned(wi), o);
      v |= uint32_t(b) << (8 * i);
    }
    return v;
  }
  switch (w) {
    case 0:
      return readPlx(off, width);
    case 1:
      return readDspWindow(off, width);
    default: {
      uint32_t v = 0;
      for (unsigned i = 0; i < width; ++i) v |= uint32_t(readByte(2, off + i)) << (8 * i);
      return v;
    }
  }
}

uint8_t PciBoard::readByte(unsigned window, unsigned offset) {
  switch (window) {
    case 0:
      return uint8_t(readPlx(offset, 1));
    case 1:
      return uint8_t(readDspWindow(offset, 1));
    default:
      // Control registers are 16 bits wide: the even address selects the register and the low
      // address bit picks its half.
      return uint8_t(readControl(offset & ~1u) >> (8 * (offset & 1)));
  }
}

void PciBoard::memWrite(uint64_t addr, unsigned width, uint32_t value) {
  unsigned off;
  int w = windowOf(addr, off);
  if (w < 0) return;
  // A write is cut at the window's end and the remaining bytes are dropped, unlike a read, which
  // decodes them one by one.
  if (off + width > kWindowSize[w]) width = kWindowSize[w] - off;
  switch (w) {
    case 0:
      writePlx(off, width, value);
      break;
    case 1:
      writeDspWindow(off, width, value);
      break;
    default:
      // 16-bit registers; a 32-bit write covers two, a byte write at an even
      // offset writes the register with that byte.
      for (unsigned i = 0; i < width; i += 2) {
        // The step is 2, so a write that starts at an odd offset stays odd throughout and changes
        // no register.
        if (((off + i) & 1) != 0) continue;
        uint16_t v = uint16_t(value >> (8 * i));
        if (width - i == 1) v &= 0xFF;
        writeControl(off + i, v);
      }
      break;
  }
}

// Splits a block in window 1 into runs that each stay within one DSP, and calls move with the DSP,
// the word address in it, the word count and the words already done. It returns false before
// moving anything if the block is empty, misaligned, outside window 1 or too long, so the caller
// can fall back to single accesses. One 4-byte item starting at the last word of DSP 1 becomes two
// runs of one word, the second at word 0 of DSP 2.
template <typename Move>
bool PciBoard::eachDspRun(uint64_t addr, unsigned width, unsigned count, Move move) {
  unsigned off;
  if ((width != 2 && width != 4) || count == 0) return false;
  if (windowOf(addr, off) != 1 || (off & 1) != 0) return false;
  // The product is taken in 64 bits so that a huge count cannot wrap round and pass the check.
  if (uint64_t(off) + uint64_t(width) * count > kWindowSize[1]) return false;
  const unsigned first = off / 2, words = width / 2 * count;
  for (unsigned done = 0; done < words;) {
    const unsigned word = first + done;
    const unsigned at = word % hapi::kDspWords, n = std::min(words - done, hapi::kDspWords - at);
    move(*dsps_[word / hapi::kDspWords], at, n, done);
    done += n;
  }
  return true;
}

bool PciBoard::readDspWords(uint64_t addr, unsigned width, void* buf, unsigned count) {
  auto* out = static_cast<uint8_t*>(buf);
  return eachDspRun(addr, width, count, [out](Dsp& dsp, unsigned at, unsigned n, unsigned done) {
    // done counts words while the buffer is addressed in bytes, hence the factor of two. The
    // buffer must hold width * count bytes.
    dsp.readBytes(at, out + size_t(2) * done, n);
  });
}

bool PciBoard::writeDspWords(uint64_t addr, unsigned width, const void* buf, unsigned count) {
  const auto* in = static_cast<const uint8_t*>(buf);
  return eachDspRun(addr, width, count, [in](Dsp& dsp, unsigned at, unsigned n, unsigned done) {
    dsp.writeBytes(at, in + size_t(2) * done, n);
  });
}

// ---- window 0: PLX local registers ------------------------------------------------

uint32_t PciBoard::readPlx(unsigned offset, unsigned width) const {
  uint32_t v = 0;
  for (unsigned i = 0; i < width; ++i) {
    unsigned o = offset + i;
    uint32_t reg = plx_[(o / 4) % plx_.size()].load(std::memory_order_acquire);
    if (o / 4 == hapi::PLX_INTCSR / 4) {
      // The stored status bit is ignored and replaced by the DSPs' current state, so a host write
      // cannot set or clear it; it drops when the message flags do.
      reg &= ~hapi::INTCSR_LINT1_STATUS;
      if (messagePending()) reg |= hapi::INTCSR_LINT1_STATUS;
    }
    v |= ((reg >> (8 * (o % 4))) & 0xFF) << (8 * i);
  }
  return v;
}

void PciBoard::writePlx(unsigned offset, unsigned width, uint32_t value) {
  bool intcsr = false;
  {
    std::lock_guard lk(m_);
    // Merges one byte at a time under m_, so concurrent partial writes to the same register keep
    // each other's bytes. A byte at offset 2 of a register has shift 16 and replaces bits 16 to
    // 23.
    for (unsigned i = 0; i < width; ++i) {
      unsigned o = offset + i;
      auto& reg = plx_[(o / 4) % plx_.size()];
      uint32_t shift = 8 * (o % 4);
      uint32_t cur = reg.load(std::memory_order_relaxed);
      cur = (cur & ~(0xFFu << shift)) | (((value >> (8 * i)) & 0xFF) << shift);
      reg.store(cur, std::memory_order_release);
      if (o / 4 == hapi::PLX_INTCSR / 4) intcsr = true;
    }
    plxWrites_.push_back(PlxWrite{kl::clock::now100ns(), offset, width, value});
    if (plxWrites_.size() > CommandLog::kDefaultLimit) plxWrites_.pop_front();
  }
  // Called after m_ is released, so the bus takes its line lock without this function still
  // holding the board's.
  if (intcsr) levelChanged_();
}

uint32_t PciBoard::plxRegister(unsigned offset) const { return readPlx(offset & ~3u, 4); }

std::vector<PlxWrite> PciBoard::plxWrites() const {
  std::lock_guard lk(m_);
  return {plxWrites_.begin(), plxWrites_.end()};
}

// ---- window 1: DSP memory ----------------------------------------------------------------

uint32_t PciBoard::readDspWindow(unsigned offset, unsigned width) const {
  uint32_t v = 0;
  unsigned i = 0;
  while (i < width) {
    unsigned o = offset + i;
    unsigned word = o / 2;
    uint16_t w = dsps_[word / hapi::kDspWords]->readWord(word % hapi::kDspWords);
    if ((o & 1) == 0 && i + 1 < width) {
      v |= uint32_t(w) << (8 * i);
      i += 2;
    } else {
      v |= uint32_t((w >> (8 * (o & 1))) & 0xFF) << (8 * i);
      i += 1;
    }
  }
  return v;
}

void PciBoard::writeDspWindow(unsigned offset, unsigned width, uint32_t value) {
  unsigned i = 0;
  while (i < width) {
    unsigned o = offset + i;
    unsigned word = o / 2;
    Dsp& d = *dsps_[word / hapi::kDspWords];
    unsigned a = word % hapi::kDspWords;
    if ((o & 1) == 0 && i + 1 < width) {
      d.writeWord(a, uint16_t(value >> (8 * i)));
      i += 2;
    } else {
      // DSP memory is written in words, so a lone byte is merged into the current one: 0xAB over
      // 0x1234 gives 0xAB34 at an odd offset and 0x12AB at an even one.
      uint16_t cur = d.readWord(a);
      uint16_t b = uint16_t((value >> (8 * i)) & 0xFF);
      cur = (o & 1) ? uint16_t((cur & 0x00FF) | (b << 8)) : uint16_t((cur & 0xFF00) | b);
      d.writeWord(a, cur);
      i += 1;
    }
  }
}

// ---- window 2: board control ----------------------------------------------------------------

uint16_t PciBoard::readControl(unsigned offset) const {
  switch (offset) {
    case hapi::CTRL_RESET_RUN:
      return resetRun_.load(std::memory_order_acquire);
    case hapi::CTRL_CMD_DSP1:
      return dsps_[0]->commandFlag() ? 1 : 0;
    case hapi::CTRL_MSG_DSP1:
      return dsps_[0]->messageFlag() ? 1 : 0;
    case hapi::CTRL_CMD_DSP2:
      return dualDsp() && dsps_[1]->commandFlag() ? 1 : 0;
    case hapi::CTRL_MSG_DSP2:
      return dualDsp() && dsps_[1]->messageFlag() ? 1 : 0;
    default:
      return 0;
  }
}

// Bit 0 is the one that counts for the four flags. Command flags take it as written, 0 or 1, while
// a message flag is acknowledged by writing 1 and ignores 0. Writes for the second DSP on a
// single-DSP board, or to other offsets, are dropped.
void PciBoard::writeControl(unsigned offset, uint16_t value) {
  switch (offset) {
    case hapi::CTRL_RESET_RUN:
      writeResetRun(value);
      break;
    case hapi::CTRL_CMD_DSP1:
      dsps_[0]->hostWriteCommandFlag(value & 1);
      break;
    case hapi::CTRL_MSG_DSP1:
      if (value & 1) dsps_[0]->hostAcknowledgeMessage();
      break;
    case hapi::CTRL_CMD_DSP2:
      if (dualDsp()) dsps_[1]->hostWriteCommandFlag(value & 1);
      break;
    case hapi::CTRL_MSG_DSP2:
      if (dualDsp() && (value & 1)) dsps_[1]->hostAcknowledgeMessage();
      break;
    default:
      break;
  }
}

// The lock covers the exchange, the history entry and the hold or release, so concurrent writes
// act on the DSPs in the order recorded. A clear bit holds its DSP on every write, but a bit that
// stays set does not restart it: going from DSP1 alone to both bits releases just DSP 2.
void PciBoard::writeResetRun(uint16_t value) {
  std::lock_guard lk(m_);
  uint16_t old = resetRun_.exchange(value, std::memory_order_acq_rel);
  resetRunHistory_.push_back(value);
  auto apply = [&](Dsp& d, uint16_t bit) {
    if (!(value & bit)) {
      d.hold();
    } else if (!(old & bit)) {
      d.release();  // boots on the 0 -> 1 edge only
    }
  };
  apply(*dsps_[0], hapi::RESET_RUN_DSP1);
  if (dualDsp()) apply(*dsps_[1], hapi::RESET_RUN_DSP2);
}

uint16_t PciBoard::resetRun() const { return resetRun_.load(std::memory_order_acquire); }

std::vector<uint16_t> PciBoard::resetRunHistory() const {
  std::lock_guard lk(m_);
  return resetRunHistory_;
}

// ---- interrupt ---------------------------------------------------------------------------------

bool PciBoard::messagePending() const {
  bool spurious = world::has(dsps_[0]->faults() | dsps_[1]->faults(), world::Fault::SpuriousInterrupt);
  return spurious || dsps_[0]->messageFlag() || (dualDsp() && dsps_[1]->messageFlag());
}

// A LostInterrupt fault on either DSP overrides everything else. Otherwise both enable bits must
// be set, so a pending message behind a masked INTCSR leaves the line low; setting the enables
// later raises it through writePlx.
bool PciBoard::interruptAsserted() const {
  if (world::has(dsps_[0]->faults() | dsps_[1]->faults(), world::Fault::LostInterrupt)) return false;
  uint32_t intcsr = plx_[hapi::PLX_INTCSR / 4].load(std::memory_order_acquire);
  constexpr uint32_t kEnable = hapi::INTCSR_LINT1_ENABLE | hapi::INTCSR_PCI_ENABLE;
  return (intcsr & kEnable) == kEnable && messagePending();
}

Dsp& PciBoard::dsp(unsigned number) { return *dsps_[number == 1 ? 0 : 1]; }

bool PciBoard::commandsTaken() { return !dsp(1).commandFlag() && !dsp(2).commandFlag(); }

// Maps a board channel to a 1-based DSP number and a local channel on it. Split types use every
// other local of DSP 1, so channel 1 becomes local 2. Other types put four channels on each DSP,
// so channel 5 becomes DSP 2, local 1.
bool PciBoard::channelLocation(unsigned channel, unsigned& dsp, unsigned& local) const {
  if (channel >= identity_->channels) return false;
  if (hapi::pciSplitLocals(identity_->type)) {
    dsp = 1;
    local = channel * 2;
  } else {
    dsp = 1 + channel / 4;
    local = channel % 4;
  }
  return true;
}

bool PciBoard::attachLine(unsigned channel, line::LinePort* port) {
  unsigned d, l;
  if (!channelLocation(channel, d, l)) return false;
  dsp(d).attachLine(l, port);
  return true;
}

// A dsp of 0 applies the set to both DSPs, 1 or 2 to that one; other numbers change nothing.
void PciBoard::setFaults(world::FaultSet faults, unsigned dsp) {
  if (dsp == 0 || dsp == 1) dsps_[0]->setFaults(faults);
  if (dsp == 0 || dsp == 2) dsps_[1]->setFaults(faults);
}

}  // namespace kl::sim::board
