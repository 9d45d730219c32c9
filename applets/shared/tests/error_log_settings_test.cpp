// The error-log settings as the applets' page loads and saves them.
#include <gtest/gtest.h>

#include <string>

#include "applets/error_log_settings.h"
#include "applets/service_registry.h"
#include "services_fixture.h"

namespace kl::applet::test {
namespace {

// Each test starts with the PCI service key present but without values, and with no ISA key.
class ErrorLog : public ServicesKey {
 protected:
  void SetUp() override {
    // The base has to run first: it empties Services and opens the handle through which createKey
    // makes the key.
    ServicesKey::SetUp();
    createKey(kPciServiceName);
  }
  void setDword(const char* name, DWORD value) {
    ASSERT_EQ(writeServiceDword(kPciServiceName, name, &value, sizeof value), 1);
  }
};

TEST_F(ErrorLog, MissingValuesReadAsEmptyAndUnchecked) {
  const ErrorLogSettings settings = loadErrorLogSettings(kPciServiceName);
  EXPECT_EQ(settings.errors, 0);
  EXPECT_EQ(settings.fatalErrors, 0);
  EXPECT_EQ(settings.inputInfo, 0);
  EXPECT_EQ(settings.errorLogFileName, "");
  EXPECT_EQ(settings.eventLogFileName, "");
}

// Only a stored 1 reads as checked: 2 and 0xFFFFFFFF both load as 0, so nonzero is not enough.
TEST_F(ErrorLog, BoxIsCheckedOnlyByTheValueOne) {
  setDword("EventLogError", 2);
  setDword("EventLogFatalError", 1);
  setDword("EventLogInformation", 0xFFFFFFFF);
  ASSERT_EQ(writeServiceString(kPciServiceName, "ErrorLogFileName", "zr.log"), 1);
  ASSERT_EQ(writeServiceString(kPciServiceName, "EventLogFileName", "zrparam.log"), 1);
  ErrorLogSettings settings = loadErrorLogSettings(kPciServiceName);
  EXPECT_EQ(settings.errors, 0);
  EXPECT_EQ(settings.fatalErrors, 1);
  EXPECT_EQ(settings.inputInfo, 0);
  EXPECT_EQ(settings.errorLogFileName, "zr.log");
  EXPECT_EQ(settings.eventLogFileName, "zrparam.log");

  // Saved as loaded: the value 2 becomes 0.
  ASSERT_EQ(saveErrorLogSettings(kPciServiceName, settings), 1);
  // Reading the export rather than loading again shows the stored numbers themselves; a second
  // load would give 0 for an unchanged 2 as well.
  const std::string text = exported(kPciServiceName);
  for (const char* line : {"\"EventLogError\"=dword:00000000", "\"EventLogFatalError\"=dword:00000001",
                           "\"EventLogInformation\"=dword:00000000", "\"ErrorLogFileName\"=\"zr.log\"",
                           "\"EventLogFileName\"=\"zrparam.log\""}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  }
}

TEST_F(ErrorLog, SaveReportsAServiceKeyItCannotWrite) {
  ErrorLogSettings settings;
  settings.errors = 1;
  settings.errorLogFileName = "kl.log";
  // With no ISA key the save returns 0 and must not create the key as a side effect. The same
  // settings are saved once the key exists, which shows that its absence was the cause.
  EXPECT_EQ(saveErrorLogSettings(kIsaServiceName, settings), 0);
  EXPECT_EQ(serviceKeyExists(kIsaServiceName), 0);
  createKey(kIsaServiceName);
  ASSERT_EQ(saveErrorLogSettings(kIsaServiceName, settings), 1);
  const ErrorLogSettings back = loadErrorLogSettings(kIsaServiceName);
  EXPECT_EQ(back.errors, 1);
  // Fields the test never set come back as 0 and "", so a default ErrorLogSettings saves as
  // unchecked boxes and empty names.
  EXPECT_EQ(back.fatalErrors, 0);
  EXPECT_EQ(back.errorLogFileName, "kl.log");
  EXPECT_EQ(back.eventLogFileName, "");
}

}  // namespace
}  // namespace kl::applet::test
