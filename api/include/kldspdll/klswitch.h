// Switching: routes, joins, points and conference groups.
#pragma once

#include <cstdint>

#include "kldspdll/klapi.h"
#include "kldspdll/klrecords.h"

extern "C" {

}  // extern "C"
