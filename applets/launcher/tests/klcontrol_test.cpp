// The applets as klcontrol finds them in the system directory: each listed
// with its name and description, and a name it does not know refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "kl/root.h"
#include "tool_runner.h"

namespace {

namespace fs = std::filesystem;

TEST(Klcontrol, ListsTheInstalledAppletsAndRefusesAnUnknownOne) {
  const fs::path lib = fs::path(kl::test::toolPath("klcontrol")).parent_path().parent_path() / "lib";
  for (const char* file : {"KlDspCpl.cpl", "ZrDspCpl.cpl"})
    fs::copy_file(lib / file, fs::path(kl::root::systemDir()) / file, fs::copy_options::overwrite_existing);

  const kl::test::ToolResult listed = kl::test::runTool("klcontrol", {"list"});
  EXPECT_EQ(listed.exitCode, 0) << listed.err;
  EXPECT_EQ(listed.out,
            "KlDspCpl.cpl\t0\tOrvix DSP\tOrvanta DSP Voice Processing Board Device Driver Configuration\n"
            "ZrDspCpl.cpl\t0\tOrvanta\tOrvanta DSP Voice Processing Board Device Driver Configuration\n");

  const kl::test::ToolResult unknown = kl::test::runTool("klcontrol", {"open", "NoSuchApplet"});
  EXPECT_EQ(unknown.exitCode, 1);
  EXPECT_NE(unknown.err.find("no applet \"NoSuchApplet\""), std::string::npos) << unknown.err;
  EXPECT_EQ(kl::test::runTool("klcontrol", {"open"}).exitCode, 2);
}

}  // namespace
