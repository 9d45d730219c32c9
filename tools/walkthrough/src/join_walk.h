// The walk's join through the board API library: a channel of one board
// joined to a channel of another (or two channels of the one board), a tone
// played into the first channel's line and measured at the far end of the
// second's, then split and measured again.
#pragma once

#include "win32/windows.h"

namespace klwalk {

enum class JoinResult {
  kMade,     // the tone passed while joined and stopped once split
  kRefused,  // the boards cannot switch: the library refused the join
  kFailed,
};

// The join through the loaded library; `isa` when it binds the ISA driver.
JoinResult walkJoin(HMODULE library, bool isa);

}  // namespace klwalk
