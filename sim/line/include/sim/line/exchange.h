// The simulated telephone exchange: trunk lines with numbers, station phones
// wired straight to board channels, and scripted far-end parties.
//
// Every line is stepped once per 20 ms frame: hook changes and digits (DTMF
// detected in the line's audio, or pulses from hook breaks) are collected,
// the call is routed by number, the called line rings by its tone plan's
// cadence with caller ID after the first ring, the caller hears ringback,
// busy, congestion or special-information tone, answer connects the audio
// both ways, and a clear from either side reaches the other as a loop-current
// break or the disconnect tone, as its plan says.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sim/line/line_port.h"
#include "sim/line/port_memory.h"
#include "sim/line/world_lines.h"

namespace kl::sim::line {

struct Taps;

class Exchange {
 public:
  explicit Exchange(ExchangeConfig config);
  ~Exchange();
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  // Runs the exchange on its own thread, one step per 20 ms of platform time.
  void start();
  void stop();
  // One 20 ms step (tests step the exchange by hand instead of starting it).
  void step();
  void steps(int n) {
    for (int i = 0; i < n; ++i) step();
  }
  // Exchange time: 20 ms per step since creation.
  uint64_t nowMs() const;

  // The port of a line or phone by name, or of a board channel; nullptr when none.
  LinePort* port(const std::string& name);
  LinePort* portForChannel(const std::string& board, int channel);
  // The ports' blocks: the lines' in config order, then the phones'.
  PortMemory& portMemory() { return *portMemory_; }

  struct EndpointInfo {
    std::string name, kind, number, state, board;
    int channel = -1;
  };
  struct CallInfo {
    int id = 0;
    std::string from, to, state;
    uint64_t ageMs = 0;
  };
  std::vector<EndpointInfo> endpoints() const;
  std::vector<CallInfo> calls() const;
  // The state of one line, phone or party ("" when there is none of that name).
  std::string stateOf(const std::string& name) const;

  // Control of the world; each returns an error text or nothing.
  using Result = std::optional<std::string>;
  // Calls a line from a party (by name) or from an anonymous caller with
  // the given number and name, which its caller ID presents.
  Result ring(const std::string& line, const std::string& fromNumber, const std::string& fromName,
              const std::string& fromParty = "");
  // A party or phone answers (goes off hook), hangs up, or presses digits.
  Result answer(const std::string& name);
  Result hangup(const std::string& name);
  Result pressDigits(const std::string& name, const std::string& digits);
  Result flash(const std::string& phone);
  // A phone (or a party) dials a number... phones only send digits to their channel.
  Result setBehaviour(const std::string& name, const std::string& key, const std::string& value);
  // Mixes a file into the audio the line's equipment hears.
  Result play(const std::string& name, const std::string& path);
  // Records both directions of a line or phone, mixed, to a WAVE file.
  Result record(const std::string& name, const std::string& path);
  Result stopRecording(const std::string& name);

  const ExchangeConfig& config() const { return config_; }

 private:
  struct Trunk;
  struct Party;
  struct Phone;
  struct Call;
  struct Endpoint;

  void stepTrunkHook(Trunk& t);
  void stepTrunkTimers(Trunk& t);
  void stepPhone(Phone& p);
  void stepParty(Party& p);
  void renderTrunk(Trunk& t);
  void onDigit(Trunk& t, char digit);
  void route(Trunk& t);
  void placeCall(Endpoint caller, Endpoint callee, Trunk* callerTrunk);
  void startRinging(Trunk& t);
  void stopRinging(Trunk& t);
  void answerCall(Call& c);
  void release(Endpoint e);
  void clearTowards(Endpoint e);
  void refuse(Trunk& t, int state);
  void seize(Trunk& t);
  void setTrunkIdle(Trunk& t);
  void endCall(Call& c);
  Frame txOf(const Endpoint& e) const;
  Trunk* trunkNamed(const std::string& name);
  Party* partyNamed(const std::string& name);
  Phone* phoneNamed(const std::string& name);
  // The taps of the trunk line or phone of that name; null when there is none.
  Taps* tapsNamed(const std::string& name);
  Endpoint endpointForNumber(const std::string& number);

  ExchangeConfig config_;
  std::unique_ptr<PortMemory> portMemory_;
  mutable std::mutex mu_;
  uint64_t now_ = 0;
  int nextCallId_ = 1;
  std::vector<std::unique_ptr<Trunk>> trunks_;
  std::vector<std::unique_ptr<Phone>> phones_;
  std::vector<std::unique_ptr<Party>> parties_;
  std::vector<std::unique_ptr<Call>> calls_;

  std::thread thread_;
  std::atomic<bool> running_{false};
};

}  // namespace kl::sim::line
