// The root a test program works in: $KL_ROOT when it is set (ctest and
// scripts/with-root give every program a fresh one), else a temporary root
// of the program's own, so that a program run by hand never reaches the
// user's default root (its world file, registry and running drivers).
#pragma once

#include <string>

namespace kl::testing {

class TestRoot {
 public:
  // Makes the temporary root and sets KL_ROOT to it when KL_ROOT is unset;
  // a program that cannot make one ends, saying to set KL_ROOT.
  TestRoot();
  // A temporary root goes with the drivers still running in it.
  ~TestRoot();
  TestRoot(const TestRoot&) = delete;
  TestRoot& operator=(const TestRoot&) = delete;

  // The temporary root; empty when KL_ROOT was given.
  const std::string& temporary() const { return temporary_; }

 private:
  std::string temporary_;
};

}  // namespace kl::testing
