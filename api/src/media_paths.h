// File names of the media requests: where a play finds its file and a record
// puts it, and the UTF-16 form the driver's request carries.
#pragma once

#include <cstdint>
#include <string>

#include "kldsp/kldsp_requests.h"

namespace kldsp {

// Characters a name or a resolved path may hold: the request's name field
// with its terminator.
constexpr size_t kMaxMediaPathChars = KLDSP_FILENAME_CHARS - 1;

enum class MediaPathUse { kRead, kWrite };

// Resolves a name (in the ANSI code page) for a play or a record. Reading:
// the full path of the name when that file opens for reading, else the name
// in the "KLVOX" directory when it opens there. Writing: an absolute name as
// it is, else the name in the "KLVOX" directory when that is set, else its
// full path. Results are full paths in UTF-16. Gives 0, or
// KL_RET_INVALID_FILENAME when nothing resolves or the result would not fit
// kMaxMediaPathChars characters (it is never cut), or KL_RET_INVALID_PARAM
// when the result does not convert. Stores nothing as the last error.
uint32_t resolveMediaPath(const std::string& name, MediaPathUse use, std::u16string* resolved);

// Conversions between the ANSI code page and UTF-16; false when the text
// does not convert.
bool ansiFromWide(const char16_t* wide, std::string* ansi);
bool wideFromAnsi(const std::string& ansi, std::u16string* wide);

// Whether a name is absent or longer than kMaxMediaPathChars.
bool badMediaName(const char* name);
bool badMediaName(const char16_t* name);

// The folder of a resolved path when it does not exist (why a record into
// it cannot start); empty when it exists or the path names none. The last
// error stays as it was.
std::string missingFolder(const char16_t* path);

// The checks and resolution every file export makes of its name: 0 with the
// resolved path in `field` (terminated), else the status, stored as the
// last error: KL_RET_INVALID_PARAM for an absent, over-long or unconvertible
// name, KL_RET_INVALID_FILENAME when it does not resolve.
uint32_t resolveMediaName(const char* name, MediaPathUse use, char16_t (&field)[KLDSP_FILENAME_CHARS]);
uint32_t resolveMediaName(const char16_t* name, MediaPathUse use, char16_t (&field)[KLDSP_FILENAME_CHARS]);

}  // namespace kldsp
