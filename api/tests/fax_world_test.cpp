// The fax exports against the ZRPCI driver, which has no fax: each request
// reaches the driver and is refused with the platform's invalid-function
// error, stored as the last error, nothing copied back.
#include <fstream>

#include "fax_calls.h"
#include "library_world.h"

namespace kltest {
namespace {

class FaxOnTheDriver : public LibraryWorld {};

TEST_F(FaxOnTheDriver, EveryExportAnswersNotImplemented) {
  const std::string dir = testing::TempDir();
  const std::string page = dir + "fax_world_page.tif";
  std::ofstream(page) << "fax";
  for (int channel : {1, 8}) {
    EveryFaxExport exports(channel, page, dir + "fax_world_in.tif");
    for (const auto& [name, call] : exports.calls()) {
      SCOPED_TRACE(std::string(name) + " on channel " + std::to_string(channel));
      SetLastError(0x0BADC0DE);
      EXPECT_EQ(call(), uint32_t{ERROR_INVALID_FUNCTION});
      EXPECT_EQ(GetLastError(), uint32_t{ERROR_INVALID_FUNCTION});
    }
    EXPECT_TRUE(exports.outputsUntouched());
  }
}

}  // namespace
}  // namespace kltest
