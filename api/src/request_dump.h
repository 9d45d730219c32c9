// INFO-level dumps of a driver request's input for the text log.
#pragma once

#include <cstdint>

#include "kldspdll/klrecords.h"

namespace kldsp {

// The block's fields by control code, one line each under the title "\t".
// Fields beyond `size` are not read.
void logRequestFields(uint32_t code, const void* block, uint32_t size);

// The caller's media control record, one line per field.
void logIoControl(const KL_IO_CONTROL& io);

// A request title as the dumps print it: at most 19 characters.
struct DumpTitle {
  explicit DumpTitle(const char* title);
  char text[20];
};

}  // namespace kldsp
