// Call-progress and user tones, registers, phone-side tones and board information.
#pragma once

#include <cstdint>

#include "kldspdll/klapi.h"
#include "kldspdll/klrecords.h"

extern "C" {

}  // extern "C"
