// The wire between a board channel and its line: hook and loop signalling
// and 8 kHz audio in 20 ms frames in both directions.
//
// The equipment (a board channel's DSP) and the far side (the exchange for a
// trunk, the phone for a station) each run on their own frame clock; the
// port's two audio queues are small jitter buffers between them. The state
// both sides share is a PortBlock, of the port's own or in a world's shared
// port memory, so the two sides may be in different processes: each side's
// process holds a LinePort over the same block and uses only its side.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sim/line/audio.h"
#include "sim/line/port_block.h"

namespace kl::sim::line {

enum class PortKind { Trunk, Station };

enum class LineEventKind : uint8_t {
  RingOn,    // trunk: ring voltage on (one ring begins)
  RingOff,   // trunk: ring voltage off
  LoopOn,    // trunk: loop current flows; station: the phone went off hook
  LoopOff,   // trunk: loop current broken; station: the phone went on hook
  Reversal,  // trunk: line polarity reversed
  Flash,     // station: the phone flashed its hook switch
};

struct LineEvent {
  LineEventKind kind;
};

class LinePort {
 public:
  // A port with a block of its own.
  LinePort(std::string name, PortKind kind);
  // A port over a block that outlives it.
  LinePort(std::string name, PortKind kind, PortBlock& block);
  LinePort(const LinePort&) = delete;
  LinePort& operator=(const LinePort&) = delete;

  const std::string& name() const { return name_; }
  PortKind kind() const { return kind_; }
  PortBlock& block() { return *block_; }

  // ---- Equipment side (the board channel) ----
  // Trunk: the channel's hook switch.
  void setOffHook(bool offHook);
  bool offHook() const;
  // Station: feed loop current to the phone (on by default).
  void setFeed(bool on);
  // Station: ring the phone (ring voltage on or off).
  void setRingVoltage(bool on);
  // Audio the channel sends to the line.
  void writeFrame(const Frame& frame);
  // Audio the line sends to the channel; silence while none is buffered.
  Frame readFrame();
  bool pollEvent(LineEvent& out);
  // Trunk: loop current flows now; station: the phone is off hook.
  bool loopCurrent() const;
  // Trunk: ring voltage present now.
  bool ringing() const;
  // A board channel takes the port: what the line sent before is dropped.
  void attachEquipment();

  // ---- Far side (exchange or phone) ----
  struct HookChange {
    bool offHook;
  };
  std::vector<HookChange> takeHookChanges();
  bool feed() const;
  bool ringVoltage() const;
  // The next frame the equipment sent (silence while none is buffered).
  Frame takeTx();
  void putRx(const Frame& frame);
  void setLoopCurrent(bool on, bool report = true);
  void setRinging(bool on);
  void reverse();
  void postEvent(LineEventKind kind);
  // The equipment has gone (its driver host ended): the channel is on hook
  // and rings no phone, as an unpowered board leaves its line.
  void releaseEquipment();

 private:
  // What the consumer of an audio ring keeps between frames.
  struct Jitter {
    bool primed = false;
    Frame last{};
    int concealed = 1 << 20;  // frames concealed since the last real one
    Frame pop(SpscRing<Frame, PortBlock::kFrameSlots>& ring);
  };

  void setOffHookLocked(bool offHook);  // with equipmentMu_ held

  const std::string name_;
  const PortKind kind_;
  std::unique_ptr<PortBlock> own_;
  PortBlock* const block_;
  // Each side's calls in this process, one at a time: a ring has one
  // producer and one consumer.
  std::mutex equipmentMu_, farMu_;
  Jitter rxJitter_;  // the equipment's
  Jitter txJitter_;  // the far side's
};

}  // namespace kl::sim::line
