// The register tables of the core firmware: which write fills which table,
// which read answers from it, their lengths and power-up contents.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/board/firmware.h"

namespace kl::sim::board {

inline constexpr unsigned kTableCount = 8;

struct RegisterTable {
  Table table;
  uint16_t write;  // 0: no write command
  uint16_t read;
  unsigned words;
};

const RegisterTable* registerTableForWrite(uint16_t code);
const RegisterTable* registerTableForRead(uint16_t code);
std::vector<uint16_t> defaultTable(Table t);

}  // namespace kl::sim::board
