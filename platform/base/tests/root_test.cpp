/*
 * Checks that the root is KL_ROOT and that its run, registry and system directories exist below
 * it.
 */
#include "kl/root.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <cstdlib>

TEST(Root, SubdirectoriesLieUnderTheRootAndExist) {
  const char* env = std::getenv("KL_ROOT");
  ASSERT_NE(env, nullptr) << "tests run under scripts/with-root";
  EXPECT_EQ(kl::root::dir(), std::string(env));
  for (const std::string& d : {kl::root::runDir(), kl::root::registryDir(), kl::root::systemDir()}) {
    // rfind at position 0 matches a prefix only.
    EXPECT_EQ(d.rfind(kl::root::dir() + "/", 0), 0u) << d;
    struct stat st {};
    EXPECT_EQ(stat(d.c_str(), &st), 0) << d;
  }
}
