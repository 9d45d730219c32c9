// Values of the drivers' service keys read and written through the helpers,
// checked by what the registry holds (klreg shows the exact bytes).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "applets/service_registry.h"
#include "applets/windows_version.h"
#include "services_fixture.h"
#include "win32/msgbox.h"

namespace kl::applet::test {
namespace {

class ServiceRegistry : public ServicesKey {};

TEST_F(ServiceRegistry, BinaryParameterRoundTripAndSizes) {
  createKey("ZRPCI\\ZRPCI0");
  const unsigned char image[6] = {1, 2, 3, 4, 5, 6};
  // The Parameters sub-key is made on the first write.
  ASSERT_EQ(writeBinaryParameter("ZRPCI\\ZRPCI0", "HARDW_PARAMS", image, sizeof image), 1);
  EXPECT_NE(exported("ZRPCI\\ZRPCI0\\Parameters").find("\"HARDW_PARAMS\"=hex:01,02,03,04,05,06"), std::string::npos);

  struct Case {
    const char* name;
    DWORD bufferSize;
    int result;
    std::vector<unsigned char> after;  // the 8-byte buffer, first filled with 0xEE
  };
  // The stored value has 6 bytes. A size of 6 or 8 succeeds and fills just those 6, while 5 fails
  // without a partial copy. Comparing all 8 bytes of the buffer, 0xEE filler included, also
  // catches a write past the value's end.
  const Case cases[] = {
      {"exact size", 6, 1, {1, 2, 3, 4, 5, 6, 0xEE, 0xEE}},
      {"larger buffer: the value's length is filled", 8, 1, {1, 2, 3, 4, 5, 6, 0xEE, 0xEE}},
      {"smaller buffer: fails, buffer untouched", 5, 0, {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<unsigned char> buffer(8, 0xEE);
    EXPECT_EQ(readParameter("ZRPCI\\ZRPCI0", "HARDW_PARAMS", buffer.data(), c.bufferSize), c.result);
    EXPECT_EQ(buffer, c.after);
  }
  unsigned char byte = 0;
  // A value that was never written fails the same way as a buffer that is too small: the result is
  // 0.
  EXPECT_EQ(readParameter("ZRPCI\\ZRPCI0", "MISC_PARAMS", &byte, 1), 0);
  EXPECT_EQ(readParameter("zrpci\\zrpci0", "hardw_params", &byte, 1), 0) << "too small, names folded";
}

// All four writers return 0 when the service key is absent; only the Parameters sub-key may be
// made on demand, never the service key itself.
TEST_F(ServiceRegistry, WritesNeedTheServiceKey) {
  const unsigned char data[2] = {7, 8};
  const DWORD dword = 1;
  EXPECT_EQ(writeBinaryParameter("ZRPCI\\ZRPCI3", "HARDW_PARAMS", data, sizeof data), 0);
  EXPECT_EQ(writeStringParameter("ZRPCI\\ZRPCI3", "DOWNLOADFILE_PARAMS", REG_SZ, "/a.out"), 0);
  EXPECT_EQ(writeServiceDword("ZRPCI\\ZRPCI3", "EventLogError", &dword, sizeof dword), 0);
  EXPECT_EQ(writeServiceString("ZRPCI\\ZRPCI3", "ErrorLogFileName", "x.log"), 0);
  // The parent is checked, not just ZRPCI3, because creating a nested path could leave ZRPCI
  // behind even when the write reports failure. The export helper gives "" for a missing key.
  EXPECT_EQ(exported("ZRPCI"), "") << "nothing may be created on the way";
  EXPECT_EQ(serviceKeyExists("ZRPCI"), 0);
}

TEST_F(ServiceRegistry, StringParametersKeepTheirTypeAndNul) {
  createKey("KLDSP");
  ASSERT_EQ(writeStringParameter("KLDSP", "DOWNLOADFILE_PARAMS", REG_SZ, "/opt/kl.out"), 1);
  ASSERT_EQ(writeStringParameter("KLDSP", "ADDITIONALFILE_PARAMS", REG_EXPAND_SZ, "%SystemRoot%\\f.out"), 1);
  // The string writer refuses a type that is not a string type, and the export below confirms that
  // no value named OTHER was left behind.
  EXPECT_EQ(writeStringParameter("KLDSP", "OTHER", REG_BINARY, "x"), 0);
  const std::string text = exported("KLDSP\\Parameters");
  EXPECT_NE(text.find("\"DOWNLOADFILE_PARAMS\"=\"/opt/kl.out\""), std::string::npos) << text;
  // REGEDIT4 shows a REG_EXPAND_SZ as hex(2) with one byte per character: 25 is the percent sign,
  // and the last 00 is the stored NUL. The 18 characters therefore take 19 bytes.
  EXPECT_NE(text.find("\"ADDITIONALFILE_PARAMS\"=hex(2):25,53,79,73,74,65,6d,52,6f,6f,74,25,5c,66,2e,6f,75,74,00"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("OTHER"), std::string::npos);

  DWORD type = 0;
  std::string value;
  ASSERT_EQ(readStringParameter("KLDSP", "ADDITIONALFILE_PARAMS", &type, &value), 1);
  EXPECT_EQ(type, DWORD(REG_EXPAND_SZ));
  // The reader hands back the text as stored; %SystemRoot% is not expanded, and the type tells the
  // caller that it could be.
  EXPECT_EQ(value, "%SystemRoot%\\f.out");
}

// The limit counts the terminating NUL: 1023 characters plus NUL make 1024 bytes and fit, 1024
// plus NUL make 1025 and do not. The writers accept both lengths, so only reading fails.
TEST_F(ServiceRegistry, StringReadersTakeAtMost1024BytesWithTheNul) {
  createKey("KLDSP\\Parameters");
  kl::reg::Key parameters;
  ASSERT_EQ(services_.open("KLDSP\\Parameters", true, parameters), kl::reg::Status::Ok);
  ASSERT_EQ(writeServiceString("KLDSP", "Longest", std::string(1023, 'a').c_str()), 1);
  ASSERT_EQ(writeServiceString("KLDSP", "TooLong", std::string(1024, 'b').c_str()), 1);
  ASSERT_EQ(writeStringParameter("KLDSP", "TooLong", REG_SZ, std::string(1024, 'c').c_str()), 1);
  // A stored string without its NUL that fills the whole buffer.
  const std::u16string unterminated(1024, u'd');
  // Set through the key itself, because the helpers take C strings and could not leave out the
  // NUL. The size is in bytes: 1024 UTF-16 units are 2048 bytes, yet the value reads back as 1024
  // characters, so the limit applies to the converted text.
  ASSERT_EQ(parameters.set("Unterminated", REG_SZ, unterminated.data(), unterminated.size() * 2), kl::reg::Status::Ok);

  DWORD type = 99;
  std::string value = "before";
  ASSERT_EQ(readServiceString("KLDSP", "Longest", &type, &value), 1);
  EXPECT_EQ(value, std::string(1023, 'a'));
  EXPECT_EQ(type, DWORD(REG_SZ));

  // Marker values: after the three failing reads both must be unchanged, which shows that a failed
  // read writes neither the type nor the text.
  type = 99;
  value = "before";
  EXPECT_EQ(readServiceString("KLDSP", "TooLong", &type, &value), 0);
  EXPECT_EQ(readStringParameter("KLDSP", "TooLong", &type, &value), 0);
  EXPECT_EQ(readServiceString("KLDSP", "Missing", &type, &value), 0);
  EXPECT_EQ(value, "before");
  EXPECT_EQ(type, 99u);

  ASSERT_EQ(readStringParameter("KLDSP", "Unterminated", &type, &value), 1);
  EXPECT_EQ(value, std::string(1024, 'd')) << "the text ends with the value";
}

TEST_F(ServiceRegistry, ServiceValuesSitDirectlyUnderTheServiceKey) {
  createKey("ZRPCI");
  const DWORD on = 1;
  const uint16_t shortValue = 1;
  ASSERT_EQ(writeServiceDword("ZRPCI", "EventLogError", &on, sizeof on), 1);
  // Two bytes are refused outright rather than widened to four, and the export below must not
  // contain the value.
  EXPECT_EQ(writeServiceDword("ZRPCI", "EventLogFatalError", &shortValue, sizeof shortValue), 0)
      << "a REG_DWORD is 4 bytes";
  ASSERT_EQ(writeServiceString("ZRPCI", "ErrorLogFileName", "zr.log"), 1);
  const std::string text = exported("ZRPCI");
  EXPECT_NE(text.find("\"EventLogError\"=dword:00000001"), std::string::npos) << text;
  EXPECT_NE(text.find("\"ErrorLogFileName\"=\"zr.log\""), std::string::npos) << text;
  EXPECT_EQ(text.find("EventLogFatalError"), std::string::npos) << text;
  // The export covers sub-keys too, so a missing Parameters heading proves that the service-level
  // writers put their values on the service key itself.
  EXPECT_EQ(text.find("[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\ZRPCI\\Parameters]"),
            std::string::npos);

  DWORD value = 0;
  ASSERT_EQ(readServiceValue("ZRPCI", "EventLogError", &value, sizeof value), 1);
  EXPECT_EQ(value, 1u);
  // The key exists here and only the value is missing; that also reads as 0.
  EXPECT_EQ(readServiceValue("ZRPCI", "EventLogInformation", &value, sizeof value), 0);
  EXPECT_EQ(serviceKeyExists("ZRPCI"), 1);
  EXPECT_EQ(serviceKeyExists("KLDSP"), 0);
}

// The hook's signature has no context argument, so the recorded texts are kept at namespace scope
// and cleared before each case.
std::vector<std::string> shownBoxes;

// Stands in for the user by answering IDOK. A null text is recorded as an empty string, since
// std::string cannot be built from a null pointer.
int recordBox(HWND, LPCSTR text, LPCSTR, UINT) {
  shownBoxes.push_back(text ? text : "");
  return IDOK;
}

TEST_F(ServiceRegistry, CheckBoardKeyNamesTheMissingKey) {
  createKey("ZRPCI\\ZRPCI0\\Parameters");
  createKey("ZRPCI\\ZRPCI1");  // a board key without its Parameters
  // Board 8 has a complete key and is still expected to fail, so the check limits the board number
  // as well as looking for the key.
  createKey("ZRPCI\\ZRPCI8\\Parameters");
  KL_MESSAGE_BOX_HOOK previous = klSetMessageBoxHook(recordBox);
  struct Case {
    int board;
    int result;
  };
  // Board 0 is complete, 1 lacks only Parameters, 2 has no key at all, and 8 and -1 are refused as
  // numbers. Each failure shows one box with the same wording, even for -1, whose path ends in
  // ZRPCI-1\Parameters.
  const Case cases[] = {{0, 1}, {1, 0}, {2, 0}, {8, 0}, {-1, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.board);
    shownBoxes.clear();
    EXPECT_EQ(checkBoardKey(c.board), c.result);
    if (c.result == 1) {
      EXPECT_TRUE(shownBoxes.empty());
    } else {
      ASSERT_EQ(shownBoxes.size(), 1u);
      EXPECT_EQ(shownBoxes[0], "SYSTEM\\CurrentControlSet\\Services\\ZRPCI\\ZRPCI" + std::to_string(c.board) +
                                   "\\Parameters SubKey is Missing in the Registry Database");
    }
  }
  // Puts the earlier hook back, so that later tests in this process do not report to recordBox.
  klSetMessageBoxHook(previous);
}

TEST_F(ServiceRegistry, BasePathFollowsTheWindowsFamily) {
  // The platform reports Windows NT.
  EXPECT_EQ(getWindowsVersion(), kWindowsNT);
  initServicesBasePath();
  EXPECT_EQ(servicesBasePath(), kServicesPath);
}

}  // namespace
}  // namespace kl::applet::test
