// A test-side PCI board driver: what the drivers do against a board, written
// with the HAL calls only (configuration space, mapped windows, register
// accesses), with their polling limits.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "hapi/hapi.h"
#include "nt/hal.h"

namespace kl::sim::board::testing {

struct FoundBoard {
  unsigned bus = 0;
  unsigned slot = 0;
  PCI_COMMON_CONFIG config{};
};

// Boards with the PLX 9050 and subsystem identifiers on buses 0-7.
std::vector<FoundBoard> scanPciBoards();
// A BAR's size, probed by writing all ones (the BAR is restored).
uint32_t probeBarSize(const FoundBoard& b, unsigned bar);

class BoardDriver {
 public:
  explicit BoardDriver(const FoundBoard& b);
  ~BoardDriver();
  BoardDriver(const BoardDriver&) = delete;
  BoardDriver& operator=(const BoardDriver&) = delete;

  // Window access.
  uint32_t plxRead(unsigned offset);
  void plxWrite(unsigned offset, uint32_t value);
  uint16_t ctrlRead(unsigned offset);
  void ctrlWrite(unsigned offset, uint16_t value);
  uint16_t word(unsigned dsp, unsigned index);
  void setWord(unsigned dsp, unsigned index, uint16_t value);
  // The burst writer: 16-word bursts as 8 dwords plus a dummy PLX read.
  void writeWords(unsigned dsp, unsigned index, const uint16_t* data, unsigned count);
  // Dwords, then the last word as 16 bits.
  void readWords(unsigned dsp, unsigned index, uint16_t* out, unsigned count);
  PUCHAR window(unsigned w) const { return windows_[w]; }

  // Flags.
  bool commandFlag(unsigned dsp) { return ctrlRead(hapi::ctrlCommandFlag(dsp)) & 1; }
  bool messageFlag(unsigned dsp) { return ctrlRead(hapi::ctrlMessageFlag(dsp)) & 1; }
  void acknowledge(unsigned dsp) { ctrlWrite(hapi::ctrlMessageFlag(dsp), 1); }

  // Boot: write and verify the boot area of a DSP.
  bool writeBoot(unsigned dsp);
  // Ready word within 100 x 1 ms.
  bool waitReady(unsigned dsp);
  // Writes the 5 words raw (no checksum copy) and sets the command flag.
  void postRaw(unsigned dsp, const hapi::Words& w);
  // A HAPI command: waits up to 50,000 x 10 us for the flag, writes the
  // checksum copy and the mailbox, sets the flag. False on a time-out.
  bool sendCommand(unsigned dsp, hapi::Words w);
  bool sendTable(unsigned dsp, uint16_t code, uint16_t local, const std::vector<uint16_t>& table);
  // The next message within `ms` (1 ms polls), read and acknowledged.
  std::optional<hapi::Words> waitMessage(unsigned dsp, unsigned ms);
  // The next message with `code`, others read and acknowledged.
  std::optional<hapi::Words> waitCode(unsigned dsp, uint16_t code, unsigned ms);

  // The download steps.
  int readEepromType(std::vector<uint16_t>* eeprom = nullptr);  // 0 on failure
  bool loadImage(unsigned dsp, const std::vector<uint8_t>& coff, uint32_t* entry, uint16_t* vectorFlag);
  bool forwardData(unsigned dsp, const uint16_t* data, unsigned count, unsigned address, unsigned page);
  bool startFirmware(unsigned dsp, uint32_t entry, uint16_t vectorFlag);
  // Boot DSP 1 (and DSP 2 when `dual`), load and start the image on them.
  bool bringUp(const std::vector<uint8_t>& coff, bool dual, std::string* failure = nullptr);

 private:
  unsigned base(unsigned dsp) const { return dsp == 1 ? 0 : hapi::kDsp2Base; }
  PUCHAR windows_[3] = {};
  ULONG sizes_[3] = {};
  unsigned dummy_ = 0;
};

}  // namespace kl::sim::board::testing
