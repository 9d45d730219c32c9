// The wire between a board channel and its line: hook and loop signalling
// and 8 kHz audio in 20 ms frames in both directions.
//
// The equipment (a board channel's DSP) and the far side (the exchange for a
// trunk, the phone for a station) each run on their own frame clock; the
// port's two audio queues are small jitter buffers between them.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "sim/line/audio.h"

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
  LinePort(std::string name, PortKind kind);
  LinePort(const LinePort&) = delete;
  LinePort& operator=(const LinePort&) = delete;

  const std::string& name() const { return name_; }
  PortKind kind() const { return kind_; }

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

 private:
  struct Jitter {
    std::deque<Frame> frames;
    bool primed = false;
    Frame last{};
    int concealed = 1 << 20;  // frames concealed since the last real one
    void push(const Frame& f);
    Frame pop();
  };

  void pushEvent(LineEvent e);  // with mu_ held

  const std::string name_;
  const PortKind kind_;
  mutable std::mutex mu_;
  bool offHook_ = false;
  bool feed_ = true;
  bool ringVoltage_ = false;
  bool loop_ = false;
  bool ringing_ = false;
  std::vector<HookChange> hookChanges_;
  std::deque<LineEvent> events_;
  Jitter tx_, rx_;
};

}  // namespace kl::sim::line
