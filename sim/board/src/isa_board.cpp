/*
 * Models an ISA board as a range of I/O ports in front of up to two units of two DSPs each. Port
 * accesses reach DSP memory through a per-unit address register that steps on by itself, or set
 * and read the DSPs' command and message flags. When a message flag changes, the DSP calls
 * flagsChanged, which works out the unit's interrupt state and reports a rising edge on the
 * selected line. The mutex guards the unit registers and the select code; it is released before
 * calls into a DSP that may call back here.
 */
#include "sim/board/isa_board.h"

#include <cstring>

namespace kl::sim::board {
namespace {

constexpr unsigned kData = 0, kMsg1 = 2, kCmd1 = 3, kAddress = 4, kControl = 6, kSelect = 7, kMsg2 = 8, kCmd2 = 9;
constexpr uint16_t kAddressMask = 0x3FFF;
constexpr uint16_t kDsp2Bit = 0x2000;
constexpr uint8_t kHoldBits = 0x30;

}  // namespace

unsigned IsaBoard::lineOfSelectCode(unsigned code) {
  static constexpr unsigned kLines[8] = {3, 4, 5, 7, 10, 11, 12, 15};
  return code < 8 ? kLines[code] : 0;
}

IsaBoard::IsaBoard(const world::IsaBoardConfig& config, std::function<void(unsigned)> edge)
    : config_(config),
      edge_(std::move(edge)),
      identity_(std::make_shared<BoardIdentity>(isaIdentity(config))),
      log_(std::make_shared<CommandLog>()) {
  // Both units get their DSPs whether fitted or not, so dsps_ has no gaps: i = 2 is DSP 1 of unit
  // 1 and number 3 on the board.
  for (unsigned i = 0; i < 2 * kMaxUnits; ++i) {
    const unsigned unit = i / 2;
    dsps_[i] = std::make_unique<Dsp>(
        i % 2 + 1, identity_, log_, [this, unit] { flagsChanged(unit); }, i + 1);
    dsps_[i]->setFaults(config_.faults[i]);
  }
  // Setting faults above already calls flagsChanged, at a time when later DSPs do not exist yet;
  // interruptRose ignores such calls until ready_ is set.
  std::lock_guard lk(m_);
  ready_ = true;
}

IsaBoard::~IsaBoard() {
  // The DSP threads must have ended before the first DSP is destroyed, because a callback from one
  // of them goes through the whole of dsps_ in raise().
  shutdown();
  for (auto& d : dsps_) d.reset();
}

void IsaBoard::shutdown() {
  {
    std::lock_guard lk(m_);
    ready_ = false;
  }
  // Joins the DSP threads with the mutex free, since a thread may still be waiting for it in
  // flagsChanged.
  for (auto& d : dsps_) d->shutdown();
}

void IsaBoard::powerUp() {
  for (auto& d : dsps_) d->hold();
  {
    std::lock_guard lk(m_);
    for (Unit& u : units_) u = Unit{};
    // 0xFF lies outside the line table, so no interrupt is delivered until the host writes a
    // select code.
    selectCode_ = 0xFF;
  }
  log_->clear();
}

bool IsaBoard::fitted(unsigned number) const {
  if (number < 1 || number > 2 * units()) return false;
  // The second DSP of a unit is present only from 8 channels up.
  return number % 2 == 1 || config_.channels >= 8;
}

Dsp& IsaBoard::dsp(unsigned number) { return *dsps_[(number >= 1 && number <= 4 ? number : 1) - 1]; }

bool IsaBoard::commandsTaken() {
  for (unsigned n = 1; n <= 4; ++n)
    if (fitted(n) && dsp(n).commandFlag()) return false;
  return true;
}

unsigned IsaBoard::line() const {
  std::lock_guard lk(m_);
  return lineOfSelectCode(selectCode_);
}

std::vector<uint8_t> IsaBoard::controlHistory(unsigned unit) const {
  std::lock_guard lk(m_);
  if (unit >= kMaxUnits) return {};
  const auto& h = units_[unit].history;
  return {h.begin(), h.end()};
}

// ---- ports ---------------------------------------------------------------------------

unsigned IsaBoard::unitOf(uint32_t port, unsigned& offset) const {
  // A port below the base wraps to a huge offset, so its unit number fails the callers' check
  // against units().
  const uint32_t rel = port - config_.port;
  offset = rel % kUnitPorts;
  return rel / kUnitPorts;
}

bool IsaBoard::decodes(uint32_t port) const {
  return port >= config_.port && port < config_.port + kUnitPorts * units();
}

Dsp& IsaBoard::dspAt(unsigned unit, uint16_t address) { return unitDsp(unit, address & kDsp2Bit ? 2 : 1); }

// Reserves count addresses in one step and returns the first, so concurrent accesses get separate
// ranges. The register wraps at 14 bits: from 0x3FFE, a count of 4 leaves 0x0002.
uint16_t IsaBoard::takeAddresses(unsigned unit, unsigned count) {
  std::lock_guard lk(m_);
  const uint16_t address = units_[unit].address;
  units_[unit].address = uint16_t((address + count) & kAddressMask);
  return address;
}

uint16_t IsaBoard::readData(unsigned unit) {
  const uint16_t address = takeAddresses(unit, 1);
  return dspAt(unit, address).readWord(address & (hapi::kDspWords - 1));
}

void IsaBoard::writeData(unsigned unit, uint16_t value) {
  const uint16_t address = takeAddresses(unit, 1);
  dspAt(unit, address).writeWord(address & (hapi::kDspWords - 1), value);
}

void IsaBoard::portReadBlock(uint32_t port, unsigned width, void* buf, unsigned count) {
  unsigned offset;
  const unsigned unit = unitOf(port, offset);
  auto* out = static_cast<uint8_t*>(buf);
  if (unit < units() && offset == kData && width == 2) {
    uint16_t address = takeAddresses(unit, count);
    // The DSP is chosen anew for each word, as a block that runs from 0x1FFF to 0x2000 passes from
    // DSP 1 to DSP 2.
    for (unsigned i = 0; i < count; ++i, address = uint16_t((address + 1) & kAddressMask)) {
      const uint16_t w = dspAt(unit, address).readWord(address & (hapi::kDspWords - 1));
      std::memcpy(out + 2 * size_t(i), &w, 2);
    }
    return;
  }
  for (unsigned i = 0; i < count; ++i) {
    const uint32_t v = portRead(port, width);
    std::memcpy(out + size_t(i) * width, &v, width);
  }
}

void IsaBoard::portWriteBlock(uint32_t port, unsigned width, const void* buf, unsigned count) {
  unsigned offset;
  const unsigned unit = unitOf(port, offset);
  const auto* in = static_cast<const uint8_t*>(buf);
  if (unit < units() && offset == kData && width == 2) {
    uint16_t address = takeAddresses(unit, count);
    for (unsigned i = 0; i < count; ++i, address = uint16_t((address + 1) & kAddressMask)) {
      uint16_t w;
      std::memcpy(&w, in + 2 * size_t(i), 2);
      dspAt(unit, address).writeWord(address & (hapi::kDspWords - 1), w);
    }
    return;
  }
  for (unsigned i = 0; i < count; ++i) {
    uint32_t v = 0;
    std::memcpy(&v, in + size_t(i) * width, width);
    portWrite(port, width, v);
  }
}

uint32_t IsaBoard::portRead(uint32_t port, unsigned width) {
  unsigned offset;
  const unsigned unit = unitOf(port, offset);
  // Ports of an absent unit read as all ones, 0xFF for one byte; four bytes are handled apart
  // because shifting a 32-bit value by 32 is undefined.
  if (unit >= units()) return width >= 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1;
  switch (offset) {
    case kData: {
      // A one-byte read also moves the address on by a whole word.
      const uint16_t w = readData(unit);
      return width == 1 ? w & 0xFF : w;
    }
    case kAddress: {
      std::lock_guard lk(m_);
      return width == 1 ? units_[unit].address & 0xFF : units_[unit].address;
    }
    case kAddress + 1: {
      std::lock_guard lk(m_);
      return units_[unit].address >> 8;
    }
    case kMsg1:
      return unitDsp(unit, 1).messageFlag() ? 1 : 0;
    case kCmd1:
      return unitDsp(unit, 1).commandFlag() ? 1 : 0;
    case kMsg2:
      // DSP 2 reports its flags in bit 1, DSP 1 in bit 0.
      return unitFitted(unit, 2) && unitDsp(unit, 2).messageFlag() ? 2 : 0;
    case kCmd2:
      return unitFitted(unit, 2) && unitDsp(unit, 2).commandFlag() ? 2 : 0;
    case kControl:
      return unit == 0 ? config_.signature & 0xFF : 0;
    case kSelect: {
      std::lock_guard lk(m_);
      return selectCode_ & 0x07;
    }
    default:
      return 0;
  }
}

void IsaBoard::portWrite(uint32_t port, unsigned width, uint32_t value) {
  unsigned offset;
  const unsigned unit = unitOf(port, offset);
  if (unit >= units()) return;
  switch (offset) {
    case kData:
      writeData(unit, uint16_t(width == 1 ? value & 0xFF : value));
      break;
    case kAddress: {
      std::lock_guard lk(m_);
      uint16_t& a = units_[unit].address;
      // A byte write changes the low half alone: 0x34 here and then 0x12 at the next port give
      // 0x1234.
      a = uint16_t((width == 1 ? (a & 0xFF00) | (value & 0xFF) : value) & kAddressMask);
      break;
    }
    case kAddress + 1: {
      std::lock_guard lk(m_);
      uint16_t& a = units_[unit].address;
      a = uint16_t(((a & 0x00FF) | ((value & 0xFF) << 8)) & kAddressMask);
      break;
    }
    case kMsg1:
      // Writing 0 leaves the message pending. The mutex is not held here, since acknowledging
      // calls flagsChanged, which takes it.
      if (value & 1) unitDsp(unit, 1).hostAcknowledgeMessage();
      break;
    case kCmd1:
      unitDsp(unit, 1).hostWriteCommandFlag(value & 1);
      break;
    case kMsg2:
      if ((value & 2) && unitFitted(unit, 2)) unitDsp(unit, 2).hostAcknowledgeMessage();
      break;
    case kCmd2:
      if (unitFitted(unit, 2)) unitDsp(unit, 2).hostWriteCommandFlag((value & 2) != 0);
      break;
    case kControl:
      writeControl(unit, uint8_t(value));
      break;
    case kSelect: {
      std::lock_guard lk(m_);
      selectCode_ = value & 0x07;
      break;
    }
    default:
      break;
  }
}

void IsaBoard::writeControl(unsigned unit, uint8_t value) {
  bool hold = false, release = false;
  {
    std::lock_guard lk(m_);
    Unit& u = units_[unit];
    u.history.push_back(value);
    if (u.history.size() > CommandLog::kDefaultLimit) u.history.pop_front();
    u.control = value;
    // Both hold bits must be set to hold the DSPs; the first later value without both releases
    // them.
    if ((value & kHoldBits) == kHoldBits) {
      hold = true;
      u.held = true;
    } else if (u.held) {
      release = true;
      u.held = false;
    }
  }
  if (hold) {
    unitDsp(unit, 1).hold();
    // DSP 2 is held even if not fitted, but released only if fitted.
    unitDsp(unit, 2).hold();
  }
  if (release) {
    unitDsp(unit, 1).release();
    if (unitFitted(unit, 2)) unitDsp(unit, 2).release();
  }
  // A control write raises the line again for a message that was already pending, so one that
  // arrived earlier is not missed.
  if (interruptRose(unit, true)) raise();
}

// ---- interrupt --------------------------------------------------------------------------

bool IsaBoard::interruptRose(unsigned unit, bool force) {
  std::lock_guard lk(m_);
  if (!ready_) return false;
  Unit& u = units_[unit];
  // A held unit counts as having no interrupt enabled, whatever its control bits say.
  const uint8_t enabled = u.held ? 0 : u.control & 0x03;
  const bool pending = ((enabled & 1) && unitDsp(unit, 1).messageFlag()) ||
                       ((enabled & 2) && unitFitted(unit, 2) && unitDsp(unit, 2).messageFlag());
  // Without force, a second DSP's message raises nothing while the first one's is still pending,
  // as the shared level has not dropped in between.
  const bool rose = pending && (force || !u.pending);
  u.pending = pending;
  return rose;
}

void IsaBoard::flagsChanged(unsigned unit) {
  if (interruptRose(unit, false)) raise();
}

void IsaBoard::raise() {
  // The fault on one DSP silences the whole board, because the DSPs share a single line.
  for (auto& d : dsps_)
    if (world::has(d->faults(), world::Fault::LostInterrupt)) return;
  const unsigned l = line();
  if (l != 0 && edge_) edge_(l);
}

// ---- channels, faults --------------------------------------------------------------------

bool IsaBoard::channelLocation(unsigned channel, unsigned& dsp, unsigned& local) const {
  if (channel >= identity_->channels) return false;
  // Channel 5 is local channel 1 of DSP 2, counting DSPs across the board.
  dsp = 1 + channel / 4;
  local = channel % 4;
  return true;
}

bool IsaBoard::attachLine(unsigned channel, line::LinePort* port) {
  unsigned d, l;
  if (!channelLocation(channel, d, l)) return false;
  dsp(d).attachLine(l, port);
  return true;
}

void IsaBoard::setFaults(world::FaultSet faults, unsigned dsp) {
  // A dsp of 0 applies the faults to all four DSPs, fitted or not.
  for (unsigned i = 0; i < 2 * kMaxUnits; ++i)
    if (dsp == 0 || dsp == i + 1) dsps_[i]->setFaults(faults);
}

}  // namespace kl::sim::board
