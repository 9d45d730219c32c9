// The simulated HAPI firmware's extension point. The core interpreter
// (boot program, reset handshake, register tables) lives in sim/board; the
// line, signal and media functions are firmware modules that register
// themselves here and run inside each DSP's firmware thread:
//
//   class DialModule : public FirmwareModule { ... };
//   void registerLineModules() {
//     registerFirmwareModule("dial", [](FirmwareContext& fw) {
//       return std::make_unique<DialModule>(fw);
//     });
//   }
//
// A module library exposes such a registration function and the driver host
// (or a test) calls it before the boards power up. Each DSP makes its own
// instance of every registered module when its firmware starts and drops it
// when the DSP is held in reset. All calls into a module come from its DSP's
// firmware thread, one at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "hapi/hapi.h"

namespace kl::sim::line {
class LinePort;  // a channel's telephone line (sim/line/line_port.h)
}

namespace kl::sim::board {

// A command as the firmware took it: the five words and the command data
// area (words 74-129) latched before the command flag was cleared.
struct Command {
  hapi::Words words{};
  std::array<uint16_t, hapi::kCommandDataWords> data{};

  uint16_t code() const { return words[hapi::kCode]; }
  uint16_t local() const { return words[hapi::kChannel]; }
  uint16_t p1() const { return words[hapi::kParam1]; }
  uint16_t p2() const { return words[hapi::kParam2]; }
  // The table the command carries (p2 = 74: p1 words, at most 56).
  std::span<const uint16_t> table() const;
};

// A message the firmware posts: its data words are written at dataAt before
// the five words and the message flag.
struct Message {
  hapi::Words words{};
  uint16_t dataAt = hapi::kMessageData;
  std::vector<uint16_t> data;
};

// Register tables the core keeps per DSP-local channel.
enum class Table : uint8_t {
  GenRegs,     // 0x1002 / 0x1003
  Gen2Regs,    // 0x1006 / 0x1007
  DtmfRegs,    // 0x1102 / 0x1103
  Det2Regs,    // 0x1107
  ActRegs,     // 0x1802 / 0x1803
  LineRegs,    // 0x4002 / 0x4003
  CodecRegs,   // 0x8000 / 0x8001
  Codec2Regs,  // 0x9000 / 0x9001
};

struct BoardIdentity;

// What a module sees of its DSP.
class FirmwareContext {
 public:
  virtual ~FirmwareContext() = default;

  virtual unsigned dspNumber() const = 0;       // 1 or 2 (within the DSP's port unit on ISA boards)
  virtual unsigned boardDspNumber() const = 0;  // on the board: 1-4 on a 16-channel ISA board
  virtual const BoardIdentity& board() const = 0;
  // DSP-local channels that carry a voice channel on this DSP (0-3; on
  // types '2'/'3' the locals 0 and 2).
  virtual const std::vector<unsigned>& voiceLocals() const = 0;

  // Shared memory of this DSP (word addresses 0-8191; others read 0 and are
  // not written).
  virtual uint16_t read(unsigned addr) const = 0;
  virtual void write(unsigned addr, uint16_t value) = 0;
  virtual void readBlock(unsigned addr, std::span<uint16_t> out) const = 0;
  virtual void writeBlock(unsigned addr, std::span<const uint16_t> words) = 0;

  // Queues a message; the firmware posts it once the host acknowledged the
  // ones before it.
  virtual void post(Message m) = 0;
  void post(uint16_t code, uint16_t local, uint16_t w2 = 0, uint16_t w3 = 0, uint16_t w4 = 0) {
    post(Message{hapi::Words{code, local, w2, w3, w4}, hapi::kMessageData, {}});
  }

  // Register tables written by the host (zero-filled or firmware defaults
  // until then); tone records by slot 0-17 (empty when unset).
  virtual std::vector<uint16_t> table(unsigned local, Table t) const = 0;
  virtual std::vector<uint16_t> toneRecord(unsigned local, unsigned slot) const = 0;

  // The telephone line wired to a DSP-local channel (nullptr when none).
  virtual line::LinePort* line(unsigned local) const = 0;

  // Platform time (kl::clock) and the index of the current frame: frames
  // of platform time since the firmware started, one per onFrame call
  // (it jumps only where a stopped firmware thread skipped frames).
  virtual uint64_t now100ns() const = 0;
  virtual uint64_t frame() const = 0;
};

// Firmware frames: every running DSP ticks its modules once per 20 ms frame
// of platform time. A firmware thread that fell behind makes the missed
// frames up back to back, each with its own tick and index, so a module
// moves exactly one frame of audio per tick and never paces itself.
inline constexpr unsigned kSampleRate = 8000;
inline constexpr unsigned kFrameSamples = 160;  // 20 ms, the line ports' frame
inline constexpr uint64_t kFramePeriod100ns = 200000;

class FirmwareModule {
 public:
  virtual ~FirmwareModule() = default;
  // Every command the firmware takes (after the core acted on it); true when
  // this module acted on it.
  virtual bool onCommand(FirmwareContext& fw, const Command& cmd) = 0;
  // Once per frame while the firmware runs (fw.frame() is the frame's
  // index), in frame order, after every module of the DSP saw the frame
  // before.
  virtual void onFrame(FirmwareContext& fw) {}
};

using FirmwareModuleFactory = std::function<std::unique_ptr<FirmwareModule>(FirmwareContext&)>;

// Adds a module to every DSP whose firmware starts from now on. A second
// registration under the same name replaces the first.
void registerFirmwareModule(const std::string& name, FirmwareModuleFactory factory);
void unregisterFirmwareModule(const std::string& name);
// The registered factories, in registration order.
std::vector<std::pair<std::string, FirmwareModuleFactory>> firmwareModules();

}  // namespace kl::sim::board
