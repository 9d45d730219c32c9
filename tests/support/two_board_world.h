// The tests' two-board world: the default world's board and a second PCI
// board in slot 9 (two_boards.world beside this header), with the keys a
// test gives the second board.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

#include "kl/test_env.h"

namespace kl::testing {

inline std::string TwoBoardWorld(const std::string& secondBoardKeys = "") {
  std::ifstream file(sourceDir() + "/tests/support/two_boards.world");
  std::ostringstream text;
  text << file.rdbuf();
  return text.str() + secondBoardKeys;
}

}  // namespace kl::testing
