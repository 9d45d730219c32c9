// Exports that start-up uses before their own families are exported. They
// keep their export names and signatures; the export table lists them as not
// yet exported until their families are complete.
#pragma once

#include <cstdint>

#include "kldspdll/klrecords.h"

extern "C" {}  // extern "C"
