// The board API library KLDSPDLL: the exports that programs bind to, by
// name or by ordinal (see the export table of the library's sources), one
// header per family.
#pragma once

#include <cstdint>

#include "kldspdll/klapi.h"
#include "kldspdll/klcallerid.h"
#include "kldspdll/klevents.h"
#include "kldspdll/klfax.h"
#include "kldspdll/klline.h"
#include "kldspdll/kllink.h"
#include "kldspdll/klmedia.h"
#include "kldspdll/klrecords.h"
#include "kldspdll/klstatus.h"
#include "kldspdll/klswitch.h"
#include "kldspdll/kltones.h"

extern "C" {

// Last error of the calling thread and its text.
KLDSP_API uint32_t KLGetLastErrorA(uint32_t* code, uint16_t* length, char* buffer);
KLDSP_API uint32_t KLGetLastErrorW(uint32_t* code, uint16_t* length, char16_t* buffer);

}  // extern "C"
