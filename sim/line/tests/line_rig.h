// Test rig: an exchange stepped by hand with equipment on its trunk ports.
#pragma once

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "sim/line/dtmf.h"
#include "sim/line/exchange.h"
#include "sim/line/tone_player.h"

namespace kl::sim::line::test {

// Power of one frequency in a frame relative to the frame's power (0..1).
inline double toneShare(const Frame& f, double hz) {
  double w = 2.0 * M_PI * hz / kSampleRate, c = 2.0 * std::cos(w), s1 = 0, s2 = 0, energy = 0;
  for (int16_t x : f) {
    double s = double(x) + c * s1 - s2;
    s2 = s1;
    s1 = s;
    energy += double(x) * x;
  }
  if (energy < 1e3) return 0.0;
  double p = s1 * s1 + s2 * s2 - c * s1 * s2;
  return 2.0 * p / (energy * kFrameSamples);
}

// What one board channel does and sees on its port.
struct Equipment {
  LinePort* port = nullptr;
  DtmfSender dtmf;
  TonePlayer tone;
  std::vector<Frame> heard;
  std::vector<LineEventKind> events;

  void send(const std::string& digits) { dtmf.send(digits); }
  void tick() {
    Frame f{};
    dtmf.mixNext(f);
    tone.mixNext(f);
    port->writeFrame(f);
  }
  void collect() {
    heard.push_back(port->readFrame());
    LineEvent e;
    while (port->pollEvent(e)) events.push_back(e.kind);
  }
  int count(LineEventKind k) const {
    int n = 0;
    for (auto e : events) n += e == k;
    return n;
  }
  // Frames of the last `ms` in which every frequency holds a share of at least `min`.
  int framesWith(std::initializer_list<double> freqs, int ms, double min = 0.2) const {
    int n = 0;
    size_t frames = size_t(ms / kFrameMs);
    for (size_t i = heard.size() > frames ? heard.size() - frames : 0; i < heard.size(); ++i) {
      bool all = true;
      for (double f : freqs) all &= toneShare(heard[i], f) >= min;
      n += all;
    }
    return n;
  }
};

struct Rig {
  Exchange ex;
  std::map<std::string, Equipment> eq;

  explicit Rig(ExchangeConfig cfg) : ex(std::move(cfg)) {
    for (const auto& l : ex.config().lines) eq[l.name].port = ex.port(l.name);
  }
  Equipment& operator[](const std::string& n) { return eq.at(n); }
  void run(int ms) {
    for (int t = 0; t < ms; t += kFrameMs) {
      for (auto& [n, e] : eq) e.tick();
      ex.step();
      for (auto& [n, e] : eq) e.collect();
    }
  }
  // Runs until cond holds or ms have passed; returns whether it held.
  template <class F>
  bool runUntil(int ms, F cond) {
    for (int t = 0; t < ms; t += kFrameMs) {
      run(kFrameMs);
      if (cond()) return true;
    }
    return false;
  }
};

inline ExchangeConfig twoTrunks(const std::string& plan = "north-america") {
  ExchangeConfig cfg;
  cfg.plan = plan;
  for (int i = 1; i <= 2; ++i) {
    LineConfig l;
    l.name = "trunk" + std::to_string(i);
    l.number = "555100" + std::to_string(i);
    l.plan = plan;
    l.callerName = "Line " + std::to_string(i);
    cfg.lines.push_back(l);
  }
  return cfg;
}

}  // namespace kl::sim::line::test
