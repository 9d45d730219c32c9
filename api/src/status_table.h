// The library's status table: each status's log name and text.
#pragma once

#include <cstdint>
#include <span>

namespace kldsp {

struct StatusRow {
  uint32_t number;
  const char* name;  // printed after "Reason :" in the log; null when it has none
  const char* text;  // returned by KLGetLastErrorA; null when it has none
};

// Every named status, in number order within each family.
std::span<const StatusRow> statusRows();

// The row of a status, or null.
const StatusRow* findStatus(uint32_t number);

// The text of a status from the table, or null when the table holds none.
const char* statusText(uint32_t number);

// The log name of a status, or null when the table holds none.
const char* statusName(uint32_t number);

}  // namespace kldsp
