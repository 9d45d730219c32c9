// The PCI board store over the registry: what opening a board writes, how
// stored values of the wrong size or type are replaced, what each group's
// defaults touch, and that the PCI driver's configuration code takes the
// values the store wrote.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <nt/ntddk.h>

#include "kl/root.h"
#include "klcore/kl_config.h"
#include "klcore/kl_records.h"
#include "services_fixture.h"
#include "win32/msgbox.h"
#include "zrdspcpl/board_parameters.h"

namespace kl::applet::pci::test {
namespace {

// Runs CBoardParameters against a services key and checks what lands in the registry, through raw
// reads and through the driver's own configuration code. BoardStore reads and writes raw values
// below a board's Parameters key, and DriverView loads board 0 the way the driver does, so the
// store's output is judged by its consumer. A test creates the board's key, opens or loads a
// store, and only then reads back. Leaving a board's key out is how failing writes are produced.
constexpr const char16_t* kKernelServiceKey = u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\ZRPCI";

class BoardStore : public kl::applet::test::ServicesKey {
 protected:
  // Nothing is asserted here. When the key does not open, the caller gets a default-constructed
  // Value, so the failure shows up in the caller's comparison of type, size or bytes.
  kl::reg::Value value(int board, const char* name) {
    kl::reg::Key key;
    kl::reg::Value v;
    const std::string path = "ZRPCI\\ZRPCI" + std::to_string(board) + "\\Parameters";
    if (services_.open(path, false, key) == kl::reg::Status::Ok) key.query(name, v);
    return v;
  }
  // The tests create the board's key alone, so the Parameters key is created here. Several calls
  // go to the same board, so create has to succeed on an existing key too. A failed ASSERT leaves
  // only this helper; the test goes on.
  void setRaw(int board, const char* name, uint32_t type, const std::vector<uint8_t>& bytes) {
    kl::reg::Key key;
    ASSERT_EQ(services_.create("ZRPCI\\ZRPCI" + std::to_string(board) + "\\Parameters", key), kl::reg::Status::Ok);
    ASSERT_EQ(key.set(name, type, bytes.data(), bytes.size()), kl::reg::Status::Ok);
  }
  // Copies the object's memory as it stands, which is right for records whose layout in memory is
  // also their registry image.
  template <typename T>
  static std::vector<uint8_t> bytesOf(const T& image) {
    const auto* p = reinterpret_cast<const uint8_t*>(&image);
    return {p, p + sizeof image};
  }
};

// The driver's view of board 0's key, read by its own configuration code.
struct DriverView {
  // The context is zeroed first, so a field the load does not fill reads as zero. A constructor
  // cannot use ASSERT, so the status is kept in loaded and has to be checked before ctx is read.
  DriverView() : ctx(new KL_CONFIG_INFO) {
    std::memset(static_cast<void*>(ctx), 0, sizeof *ctx);
    UNICODE_STRING service;
    // RtlInitUnicodeString stores the pointer without copying the text; the literal has static
    // storage, so it outlives the call.
    RtlInitUnicodeString(&service, reinterpret_cast<PCWSTR>(kKernelServiceKey));
    loaded = KlLoadConfigInfo(ctx, &service);
  }
  // The path is released through the context, so this has to come before the delete.
  ~DriverView() {
    KlCfg_FreeParamPath(ctx);
    delete ctx;
  }
  NTSTATUS binary(const char16_t* name, void* out, ULONG size) {
    return KlCfg_QueryBinaryValue(ctx, reinterpret_cast<PCWSTR>(name), out, size);
  }
  std::u16string text(const WCHAR* s) { return reinterpret_cast<const char16_t*>(s); }
  PKL_CONFIG_INFO ctx;
  NTSTATUS loaded;
};

// Widens each char by itself instead of decoding UTF-8, so comparisons made with it hold for ASCII
// paths only.
std::u16string utf16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// Checks the same write at three levels: type and size of each value, exact bytes of the smaller
// images, and finally the settings the driver derives from them.
TEST_F(BoardStore, OpeningAnEmptyBoardKeyWritesEveryValueAsTheDriverReadsIt) {
  createKey("ZRPCI\\ZRPCI0");
  CBoardParameters store;
  EXPECT_EQ(store.open(0), 1);
  EXPECT_STREQ(store.keyName, "ZRPCI\\ZRPCI0");

  struct Expected {
    const char* name;
    uint32_t type;
    // Zero means the size is not checked: the file names depend on where the Windows directory
    // lies.
    size_t size;
  };
  const Expected values[] = {
      {"DOWNLOADFILE_PARAMS", kl::reg::kSz, 0},  {"ADDITIONALFILE_PARAMS", kl::reg::kSz, 0},
      {"HARDW_PARAMS", kl::reg::kBinary, 62},    {"MISC_PARAMS", kl::reg::kBinary, 44},
      {"GENERAL_PARAMS", kl::reg::kBinary, 184}, {"CPMTONE_PARAMS", kl::reg::kBinary, 600},
      {"USRTONE_PARAMS", kl::reg::kBinary, 138},
  };
  for (const Expected& e : values) {
    SCOPED_TRACE(e.name);
    const kl::reg::Value v = value(0, e.name);
    EXPECT_EQ(v.type, e.type);
    if (e.size) {
      EXPECT_EQ(v.data.size(), e.size);
    }
  }
  const std::vector<uint8_t> misc = value(0, "MISC_PARAMS").data;
  // Words are stored low byte first, so 0x80, 2 is 0x0280 = 640. All 44 bytes are compared, so a
  // default that strays into another field fails as well.
  std::vector<uint8_t> goldenMisc(44, 0);
  goldenMisc[0] = 80, goldenMisc[2] = 80, goldenMisc[4] = 0x80, goldenMisc[5] = 2;  // 640
  goldenMisc[16] = 70, goldenMisc[18] = 200, goldenMisc[24] = 1;
  EXPECT_EQ(misc, goldenMisc);
  const std::vector<uint8_t> hardware = value(0, "HARDW_PARAMS").data;
  // The dwords are not aligned: after two single bytes, offset 2 holds 1, offset 6 holds 0x2000 =
  // 8192 and offset 10 holds 32. The flags byte 0xA0 follows at offset 14.
  EXPECT_EQ(std::vector<uint8_t>(hardware.begin(), hardware.begin() + 17),
            (std::vector<uint8_t>{1, 5, 1, 0, 0, 0, 0, 0x20, 0, 0, 32, 0, 0, 0, 0xA0, 0, 0}));
  // Sixteen groups of three bytes start at offset 14 and fill the image: 14 + 16 * 3 = 62. Each
  // begins with the flags byte.
  for (size_t i = 14; i < 62; i += 3) EXPECT_EQ(hardware[i], 0xA0) << i;
  const UserTones users = [&] {
    UserTones t;
    std::memcpy(&t, value(0, "USRTONE_PARAMS").data.data(), sizeof t);
    return t;
  }();
  for (int r = 0; r < 3; ++r) {
    // Word 0 numbers the record across both tone values, so the three user records carry 15, 16
    // and 17.
    EXPECT_EQ(users.tone[r].word[0], 15 + r);
    EXPECT_EQ(users.tone[r].word[2], 2);
    EXPECT_EQ(users.tone[r].digit, '1');
    EXPECT_EQ(users.tone[r].eventMask, 1);
  }

  // The constructor reads the registry, so this has to stand after store.open.
  DriverView driver;
  ASSERT_EQ(driver.loaded, STATUS_SUCCESS);
  // The unary plus passes a copy. The field lies at an unaligned offset, and EXPECT_EQ would
  // otherwise bind a reference to it.
  EXPECT_EQ(+driver.ctx->hardwParams.ringBytes, 8192u);
  EXPECT_EQ(+driver.ctx->hardwParams.eventCapacity, 32u);
  EXPECT_EQ(+driver.ctx->hardwParams.boardFlags, 0xA0);
  const std::u16string firmware = utf16(kl::root::windowsDir() + "\\System32\\Drivers\\Etc\\zrpci.out");
  EXPECT_EQ(driver.text(driver.ctx->firmwareFile), firmware);
  EXPECT_EQ(driver.text(driver.ctx->additionalFile), firmware);

  ASSERT_EQ(driver.binary(KL_VALUE_GENERAL, driver.ctx->generalParams, sizeof driver.ctx->generalParams),
            STATUS_SUCCESS);
  KlCfg_SetDefaults(driver.ctx);
  // Queried again after the defaults, so that generalParams holds the registry image, whatever the
  // defaults put there, when KlCfg_ApplyGeneralParams turns it into cfg.
  ASSERT_EQ(driver.binary(KL_VALUE_GENERAL, driver.ctx->generalParams, sizeof driver.ctx->generalParams),
            STATUS_SUCCESS);
  KlCfg_ApplyGeneralParams(driver.ctx);
  const KL_CFG_VALUES& cfg = driver.ctx->cfg;
  EXPECT_EQ(cfg.ringOnTime, 300);
  EXPECT_EQ(cfg.ringOffTime, 500);
  EXPECT_EQ(cfg.pulseOn, 40);
  EXPECT_EQ(cfg.pulseOff, 60);
  EXPECT_EQ(cfg.loopDeglitch, 50);
  EXPECT_EQ(cfg.winkDelay, 150);
  EXPECT_EQ(cfg.offhookDelay, 500);
  EXPECT_EQ(cfg.cpmTimeout, 4);
  EXPECT_EQ(cfg.actThreshHi, 300);
  EXPECT_EQ(cfg.actThreshLo, 100);
  EXPECT_EQ(cfg.actMinSilence, 40);
  EXPECT_EQ(cfg.actMinNoise, 40);
  EXPECT_EQ(cfg.dtmfWord0, 30);
  EXPECT_EQ(driver.ctx->trimOptions, 7);

  CPMTONE_PARAMS tones{};
  ASSERT_EQ(driver.binary(KL_VALUE_CPMTONE, &tones, sizeof tones), STATUS_SUCCESS);
  const REG_CPMTONE& ringback = tones.tones[1];
  EXPECT_EQ(ringback.signalName, CPM_RINGBACK1);
  EXPECT_EQ(ringback.freq1, 440);
  EXPECT_EQ(ringback.freq2, 480);
  // Takes four neighbouring 16-bit members as one range, so the check depends on their declared
  // order.
  EXPECT_EQ(std::vector<uint16_t>(&ringback.cadence1HiMin, &ringback.cadence1HiMin + 4),
            (std::vector<uint16_t>{1400, 2600, 2800, 5200}));
  EXPECT_EQ(tones.tones[6].signalType, SIT_TONE);
  EXPECT_EQ(tones.tones[6].freq3, 1750);
  // A record without a signal still carries its index: record 7 has signalName 0 but toneIndex 7.
  for (int i = 0; i < 15; ++i) EXPECT_EQ(tones.tones[i].toneIndex, i);
  EXPECT_EQ(tones.tones[7].signalName, 0);
}

TEST_F(BoardStore, ValuesOfAnotherTypeOrSizeAreReplacedShorterOnesReadAsFarAsTheyGo) {
  createKey("ZRPCI\\ZRPCI0");
  const std::vector<uint8_t> path = kl::reg::stringValueBytes("%SystemRoot%\\fw.out");
  // The path itself would be usable; the value is replaced because its type is not kSz.
  setRaw(0, "DOWNLOADFILE_PARAMS", kl::reg::kExpandSz, path);
  setRaw(0, "ADDITIONALFILE_PARAMS", kl::reg::kSz, kl::reg::stringValueBytes("C:\\other.out"));
  // Six bytes cover the two leading bytes and channel_count at offset 2, and end exactly where
  // buffer_size begins.
  setRaw(0, "HARDW_PARAMS", kl::reg::kBinary, {9, 9, 4, 0, 0, 0});              // shorter: kept
  setRaw(0, "GENERAL_PARAMS", kl::reg::kBinary, std::vector<uint8_t>(200, 1));  // longer: replaced

  CBoardParameters store;
  EXPECT_EQ(store.open(0), 1);
  const std::string fallback = kl::root::windowsDir() + "\\System32\\Drivers\\Etc\\zrpci.out";
  EXPECT_EQ(store.downloadFile, fallback);
  EXPECT_EQ(store.additionalFile, fallback) << "both names are reset together";
  EXPECT_EQ(value(0, "DOWNLOADFILE_PARAMS").type, kl::reg::kSz);
  EXPECT_EQ(value(0, "DOWNLOADFILE_PARAMS").data, kl::reg::stringValueBytes(fallback));
  EXPECT_EQ(value(0, "ADDITIONALFILE_PARAMS").data, kl::reg::stringValueBytes(fallback));

  EXPECT_EQ(store.hardware.bytes[0], 9);
  EXPECT_EQ(store.hardware.u32(channel_count), 4u);
  EXPECT_EQ(store.hardware.u32(buffer_size), 0u) << "the rest of the image stays zero";
  EXPECT_EQ(value(0, "HARDW_PARAMS").data.size(), 6u) << "a shorter value is not rewritten";
  EXPECT_EQ(value(0, "GENERAL_PARAMS").data, bytesOf(generalDefaults()));
}

TEST_F(BoardStore, AMissingUserToneValueRewritesBothToneValues) {
  createKey("ZRPCI\\ZRPCI0");
  CPMTONE_PARAMS custom = cpmToneDefaults();
  custom.tones[3].freq1 = 480;
  custom.tones[9].signalName = CPM_FAX2;
  setRaw(0, "CPMTONE_PARAMS", kl::reg::kBinary, bytesOf(custom));
  CBoardParameters store;
  // setKey followed by load handles the tone group alone, where open would go through the other
  // groups as well.
  store.setKey(KEY_ZRPCI_BOARD, 0);
  EXPECT_EQ(store.load(PAGE_TONE), 1);
  // Records 3 and 9 differ from the defaults, so equal bytes show that the rewrite did not reset
  // them.
  EXPECT_EQ(value(0, "CPMTONE_PARAMS").data, bytesOf(custom)) << "the records as read";
  UserTones defaults{};
  for (int r = 0; r < 3; ++r) defaults.tone[r] = userToneDefault(r);
  EXPECT_EQ(value(0, "USRTONE_PARAMS").data, bytesOf(defaults));
}

// A board without a key: every write fails and is reported by its own
// operation, not by the later ones on a board that has its key.
TEST_F(BoardStore, FailedWritesAreReportedByTheOperationThatFailed) {
  createKey("ZRPCI\\ZRPCI0");
  std::vector<std::string> messages;
  // The hook is a plain function pointer, so its lambda cannot capture. It reaches the list
  // through this static, which is assigned separately because an initializer would run only once
  // while messages is new on each run.
  static std::vector<std::string>* shown;
  shown = &messages;
  KL_MESSAGE_BOX_HOOK previous = klSetMessageBoxHook([](HWND, LPCSTR text, LPCSTR, UINT) {
    shown->push_back(text);
    return IDOK;
  });
  CBoardParameters store;
  EXPECT_EQ(store.open(3), 0);
  EXPECT_EQ(store.saveFailed, 1);
  EXPECT_FALSE(store.keyExists());
  // The system group and the board group each load, and fail to write, the hardware.
  EXPECT_EQ(messages, std::vector<std::string>(2, " saveBoardPage() failed"));
  EXPECT_EQ(store.writeFilesAndHardware(), 0);

  // The same store moves on to a board that has its key, so a leftover failure would show in the
  // results below.
  store.setKey(KEY_ZRPCI_BOARD, 0);
  EXPECT_TRUE(store.keyExists());
  EXPECT_EQ(store.save(PAGE_CPM), 1);
  EXPECT_EQ(store.save(PAGE_TONE), 1);
  EXPECT_EQ(store.writeFilesAndHardware(), 1);
  EXPECT_EQ(store.saveFailed, 1) << "the store's record of a failure stays";
  // Without this, a later message box would call the hook with shown pointing at a destroyed
  // vector.
  klSetMessageBoxHook(previous);
}

// Each group's defaults set exactly its own fields.
TEST_F(BoardStore, EachGroupsDefaultsSetTheirOwnFields) {
  struct Case {
    int group;
    std::vector<GeneralDword> general;
    std::vector<std::pair<MiscField, int>> misc;
  };
  // Each case names the dwords its group sets and the misc values it leaves. Group 202 has no
  // defaults here: the call still returns 1 and changes nothing that is checked.
  const Case cases[] = {
      {PAGE_CPM,
       {dial_wait, max_sig_time, max_sil_time, min_rings_no_answer, cpm_start_delay, cpm_play, cpm_default, moni_busy,
        moni_busy_trunk, moni_dial, ignore_chars},
       {{voice_min_1, 80}, {voice_min_2, 80}, {silence_duration, 800}, {answering_machine_duration, 640}}},
      {PAGE_DEFAULTS,
       {dtmf_on_time, dtmf_off_time, loop_deglitch, dtmf_digit_time, act_min, ring_on_time, ring_off_time, loop_delay,
        loop_reversal, ring_trigger},
       {}},
      {PAGE_PARAMS,
       {pulse_off, signal_format, volume, echo_cancel, gain, pulse_on, act_thresh_hi, act_thresh_lo},
       {{base_threshold, 70}, {max_activity_value, 200}}},
      {PAGE_SYSTEM, {}, {}},
      {PAGE_BOARD, {}, {{voice_min_1, 80}, {answering_machine_duration, 640}, {hardware_flag, 1}}},
      {202, {}, {}},
  };
  const GeneralParams defaults = generalDefaults();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.group);
    CBoardParameters store;
    // Marker values, so that an untouched field can be told from one set to zero. Bytes of 0x55
    // read back as the word 0x5555.
    for (size_t i = 0; i < kGeneralDwords; ++i) store.general[i] = 0x7777;
    std::memset(store.misc.bytes, 0x55, sizeof store.misc.bytes);
    EXPECT_EQ(store.setDefaults(c.group), 1);
    for (size_t i = 0; i < kGeneralDwords; ++i) {
      const bool named = std::find(c.general.begin(), c.general.end(), GeneralDword(i)) != c.general.end();
      // A named dword before moni_busy takes its entry from generalDefaults(), one from moni_busy
      // on takes 0, and an unnamed one keeps the marker.
      const int32_t expected = named ? (i >= moni_busy ? 0 : defaults[i]) : 0x7777;
      EXPECT_EQ(store.general[i], expected) << "dword " << i;
    }
    for (auto [field, expected] : c.misc) EXPECT_EQ(store.misc.get(field), expected) << field;
    if (c.misc.empty()) {
      EXPECT_EQ(store.misc.get(voice_min_1), 0x5555);
    }
  }
  CBoardParameters system;
  system.setDefaults(PAGE_SYSTEM);
  EXPECT_EQ(system.hardware.u32(buffer_size), 8192u);
  // Opening a board leaves 0xA0 in this byte, so that value comes from outside the system group.
  EXPECT_EQ(system.hardware.bytes[board_flags], 0) << "the system defaults set only the head";
  EXPECT_EQ(system.downloadFile, kl::root::windowsDir() + "\\System32\\Drivers\\Etc\\zrpci.out");
}

}  // namespace
}  // namespace kl::applet::pci::test
