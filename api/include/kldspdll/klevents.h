// Channel and global events: waiting for, reading, putting and flushing them.
#pragma once

#include <cstdint>

#include "kldspdll/klapi.h"
#include "kldspdll/klrecords.h"

extern "C" {

}  // extern "C"
