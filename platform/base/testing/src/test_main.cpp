// The main of every test program: its root first (kl/test_root.h), then
// the tests.
#include <gtest/gtest.h>

#include "kl/test_root.h"

int main(int argc, char** argv) {
  kl::testing::TestRoot root;
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
