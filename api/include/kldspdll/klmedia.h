// Play and record: files, buffers, index lists and streams.
#pragma once

#include <cstdint>

#include "kldspdll/klapi.h"
#include "kldspdll/klrecords.h"

extern "C" {

}  // extern "C"
