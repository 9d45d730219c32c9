// The kernel services a driver uses, in one include.
#pragma once

#include "nt/ex.h"
#include "nt/io.h"
#include "nt/ke.h"
#include "nt/ntdef.h"
#include "nt/ob.h"
#include "nt/ps.h"
#include "nt/rtl.h"
#include "nt/se.h"
#include "nt/zw.h"

#if __has_include("nt/hal.h")
#include "nt/hal.h"
#endif
#if __has_include("nt/registry.h")
#include "nt/registry.h"
#endif
#if __has_include("nt/errorlog.h")
#include "nt/errorlog.h"
#endif
