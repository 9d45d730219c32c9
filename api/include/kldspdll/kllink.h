// The event manager, link control and system information.
#pragma once

#include <cstdint>

#include "kldspdll/klapi.h"
#include "kldspdll/klrecords.h"

extern "C" {

}  // extern "C"
