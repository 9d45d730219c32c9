// The board API library KLDSPDLL: the exports that programs bind to, by
// name or by ordinal (see the export table of the library's sources).
#pragma once

#include <cstdint>

#include "kldspdll/klrecords.h"
#include "kldspdll/klstatus.h"

#define KLDSP_API __attribute__((visibility("default")))

extern "C" {

// Last error of the calling thread and its text.
KLDSP_API uint32_t KLGetLastErrorA(uint32_t* code, uint16_t* length, char* buffer);
KLDSP_API uint32_t KLGetLastErrorW(uint32_t* code, uint16_t* length, char16_t* buffer);

}  // extern "C"
