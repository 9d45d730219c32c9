// The ZRPCI service started on the simulated world, and the board API
// library started against it as a program bound to the library at load time
// starts it: tests call the exports directly and watch the world's lines
// through the line taps.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "board_api_app.h"
#include "kldsp/kldsp.h"
#include "kldspdll/kldspdll.h"
#include "line_audio.h"

namespace kltest {

class LibraryWorld : public testing::Test, protected kl::test::LineTaps {
 protected:
  // Sections added to the world: by default one board of eight channels,
  // lines "trunk1".."trunk6" (5551001..5551006) on channels 1-6 and the
  // phones "station1" and "station2" on channels 7 and 8.
  virtual std::string WorldText() const { return ""; }
  // The world and the driver service that runs it (the default world and
  // ZRPCI; a world of ISA boards runs on KLDSP).
  virtual std::string BaseWorld() const;
  virtual bool Isa() const { return false; }
  // Called once the installation is made, before the service starts.
  virtual void Installed() {}
  const char* Service() const { return Isa() ? "KLDSP" : "ZRPCI"; }

  void SetUp() override;
  void TearDown() override;

  kldsp::CBoardApiApp& app() { return kldsp::theApp(); }

  // Takes the channel's events until one of `code` arrives or the time is
  // up; every event taken is kept in seen_.
  bool WaitForEvent(int channel, uint32_t code, unsigned timeoutMs = 20000);
  // The first event of `code` seen so far, or null.
  const KLDSP_EVENT* Seen(uint32_t code) const;
  // "code/value ..." of the events seen, for failure messages.
  std::string SeenCodes() const;

  std::vector<KLDSP_EVENT> seen_;
};

}  // namespace kltest
