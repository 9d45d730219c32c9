// Request blocks of the fax control codes (byte-packed).
#pragma once

#include <cstddef>
#include <cstdint>

#include "kldsp/kldsp.h"
#include "kldspdll/klfax.h"

namespace kldsp {

#pragma pack(push, 1)

struct KLDSP_FAXINFO_REQUEST {
  uint16_t channel;
  KLFAX_INFO info;
};

struct KLDSP_FAXPARAM_REQUEST {
  uint16_t channel;
  uint16_t paramName;
  uint16_t reserved;
  char value[KLFAX_PARAM_BYTES];
};

struct KLDSP_FAXPHASE_REQUEST {
  uint16_t channel;
  uint16_t request;
  uint16_t value;  // 0 in the request, the answer in the reply
};

struct KLDSP_FAX_REQUEST {
  uint16_t channel;
  char16_t fileName[KLDSP_FILENAME_CHARS];  // resolved, zero-filled behind its terminator
  KLFAX_IO_CONTROL io;
};

#pragma pack(pop)

static_assert(sizeof(KLDSP_FAXINFO_REQUEST) == 72);
static_assert(sizeof(KLDSP_FAXPARAM_REQUEST) == 26);
static_assert(offsetof(KLDSP_FAXPARAM_REQUEST, value) == 6);
static_assert(sizeof(KLDSP_FAXPHASE_REQUEST) == 6);
static_assert(sizeof(KLDSP_FAX_REQUEST) == 558);
static_assert(offsetof(KLDSP_FAX_REQUEST, io) == 514);

}  // namespace kldsp
