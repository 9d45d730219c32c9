// The error-log settings saved by the applets' code, read back by the board
// API library as it does at load.
#include <gtest/gtest.h>

#include "applets/error_log_settings.h"
#include "board_api_app.h"
#include "kl/registry.h"

namespace {

using kl::applet::ErrorLogSettings;

TEST(ErrorLogReader, LibraryReadsWhatThePageSaved) {
  struct Case {
    int bus;
    const char* service;
    ErrorLogSettings saved;
  };
  // The second case inverts the three switches of the first, so a reader that returns fixed values
  // fails one of them. File names differ by service and by purpose, which exposes a mix-up of
  // either.
  const Case cases[] = {
      {kldsp::kBusPci, kl::applet::kPciServiceName, {1, 0, 1, "zr-errors.log", "zr-params.log"}},
      {kldsp::kBusIsa, kl::applet::kIsaServiceName, {0, 1, 0, "kl-errors.log", "kl-params.log"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.service);
    kl::reg::Key key;
    // The service key is made first because the settings are saved into an existing key.
    ASSERT_EQ(kl::reg::Key::createPath(std::string("HKLM\\SYSTEM\\CurrentControlSet\\Services\\") + c.service, key),
              kl::reg::Status::Ok);
    ASSERT_EQ(kl::applet::saveErrorLogSettings(c.service, c.saved), 1);

    // A new object for each case keeps settings of the previous bus from passing as freshly loaded
    // ones.
    kldsp::CBoardApiApp app;
    app.busType = c.bus;
    // Bus type and base path are set by hand before loading, as they decide which service key is
    // read. The path leaves out the HKLM root used above.
    app.registryBasePath = "SYSTEM\\CurrentControlSet\\Services";
    app.loadLogSettings();
    EXPECT_EQ(app.errorSwitch, c.saved.errors == 1);
    EXPECT_EQ(app.fatalErrorSwitch, c.saved.fatalErrors == 1);
    EXPECT_EQ(app.informationSwitch, c.saved.inputInfo == 1);
    // The names differ on the two sides: the library's logFileName is the page's error log, and
    // paramLogFileName its event log.
    EXPECT_EQ(app.logFileName, c.saved.errorLogFileName);
    EXPECT_EQ(app.paramLogFileName, c.saved.eventLogFileName);
  }
}

}  // namespace
