// The ISA parameter images over the registry: the defaults written for an
// empty key, the file names always rewritten, the older slot forms, and the
// ISA driver's configuration code reading what was written.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <nt/ntddk.h>

#include "kl/root.h"
#include "kldspcpl/isa_parameters.h"
#include "klisa/klisa_config.h"
#include "services_fixture.h"

namespace kl::applet::isa::test {
namespace {

// The fixture's KLDSP key as kernel code names it: \Registry\Machine is the native root of what
// the registry API calls HKLM, so the driver code reads the same key that the applet wrote.
constexpr const char16_t* kKernelServiceKey = u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\KLDSP";

class IsaStore : public kl::applet::test::ServicesKey {
 protected:
  void SetUp() override {
    ServicesKey::SetUp();
    createKey("KLDSP");
  }
  // A key that cannot be opened gives a default Value and the status of the query is dropped, so a
  // missing value shows up only in the caller's check of its size, bytes or type.
  kl::reg::Value value(const char* name) {
    kl::reg::Key key;
    kl::reg::Value v;
    if (services_.open("KLDSP\\Parameters", false, key) == kl::reg::Status::Ok) key.query(name, v);
    return v;
  }
  // The ASSERTs here leave only this helper: after a failed write the calling test still runs on.
  void setRaw(const char* name, uint32_t type, const std::vector<uint8_t>& bytes) {
    kl::reg::Key key;
    ASSERT_EQ(services_.create("KLDSP\\Parameters", key), kl::reg::Status::Ok);
    ASSERT_EQ(key.set(name, type, bytes.data(), bytes.size()), kl::reg::Status::Ok);
  }
  // Stops at the first loader that fails, so 1 means all five ran and succeeded.
  static int loadAll(IsaParameters& p) {
    return p.loadFileNames() && p.loadHardware() && p.loadPatterns() && p.loadGeneral() && p.loadMisc();
  }
};

// The driver's side of the registry: a zeroed context whose parameter path leads to the service
// key, ready for the configuration calls.
struct DriverView {
  DriverView() : ctx(std::make_unique<KL_ISA_CONTEXT>()) {
    std::memset(static_cast<void*>(ctx.get()), 0, sizeof *ctx);
    UNICODE_STRING service;
    RtlInitUnicodeString(&service, reinterpret_cast<PCWSTR>(kKernelServiceKey));
    // EXPECT rather than ASSERT, because a constructor cannot use the fatal form, which returns
    // from the function.
    EXPECT_EQ(KlIsaCfg_BuildParamPath(ctx.get(), &service), STATUS_SUCCESS);
  }
  // The body runs before the members are destroyed, so the path is freed while the context that
  // holds it still exists.
  ~DriverView() { KlIsaCfg_FreeParamPath(ctx.get()); }
  std::unique_ptr<KL_ISA_CONTEXT> ctx;
};

// One image taken through its life: defaults written, rejected by the driver for want of a board,
// then accepted once a slot is enabled. The later steps reuse p and the values stored by the
// earlier ones, so their order matters.
TEST_F(IsaStore, AnEmptyKeyGetsTheDefaultsAndTheDriverFindsNoBoardUntilOneIsEnabled) {
  IsaParameters p;
  ASSERT_EQ(loadAll(p), 1);
  const std::string system = kl::root::systemDir();
  EXPECT_EQ(value("DOWNLOADFILE_PARAMS").data, kl::reg::stringValueBytes(system + "\\Drivers\\Etc\\klload.out"));
  EXPECT_EQ(value("ADDITIONALFILE_PARAMS").data, kl::reg::stringValueBytes(system + "\\Drivers\\Etc\\klfax.out"));
  const std::vector<uint8_t> hardware = value("HARDW_PARAMS").data;
  ASSERT_EQ(hardware.size(), 62u);
  // The slots begin at byte 14, three bytes each: flags, then the port with its low byte first.
  // Bytes 15 and 16 (00 02) give slot 0 port 0x200, and bytes 18 and 19 (80 02) give slot 1 port
  // 0x280.
  EXPECT_EQ(std::vector<uint8_t>(hardware.begin(), hardware.begin() + 20),
            (std::vector<uint8_t>{1, 5, 1, 0, 0, 0, 0, 0x20, 0, 0, 32, 0, 0, 0, 0, 0x00, 0x02, 0, 0x80, 0x02}));
  // The last slot: 14 + 15 * 3 = 59 holds its flags, and bytes 60 and 61 its port, which ends the
  // image at 62 bytes.
  EXPECT_EQ(hardware[59], 0);
  EXPECT_EQ(hardware[60] | hardware[61] << 8, 0xF80);
  EXPECT_EQ(value("GENERAL_PARAMS").data.size(), 184u);
  std::vector<uint8_t> misc(44, 0);
  // Low byte first: 2 * 256 + 0x80 = 640 and 3 * 256 + 0x20 = 800. The whole image is compared, so
  // every byte not set here must be zero.
  misc[0] = 80, misc[2] = 80, misc[4] = 0x80, misc[5] = 2, misc[8] = 0x20, misc[9] = 3;  // 640, 800
  misc[16] = 70, misc[18] = 200, misc[24] = 1;
  EXPECT_EQ(value("MISC_PARAMS").data, misc);

  // The seven default patterns, both ringback and both busy variants among them.
  PATTERN_PARAMS stored{};
  // The size must match before the copy below, which reads sizeof stored bytes from the value.
  ASSERT_EQ(value("PATTERN_PARAMS").data.size(), sizeof stored);
  std::memcpy(&stored, value("PATTERN_PARAMS").data.data(), sizeof stored);
  // Seven names for fifteen entries: the other eight are zero, so unused tones must have no signal
  // name, yet the loop still expects their index to be filled in.
  const int32_t names[15] = {CPM_DIAL1, CPM_RINGBACK1, CPM_RINGBACK1, CPM_BUSY1, CPM_BUSY1, CPM_FAX1, CPM_SIT1};
  for (int i = 0; i < 15; ++i) {
    EXPECT_EQ(stored.tones[i].signalName, names[i]) << i;
    EXPECT_EQ(stored.tones[i].toneIndex, i);
  }
  // Both ringback entries carry the same name, as do both busy entries, so a field of each second
  // variant is checked as well.
  EXPECT_EQ(stored.tones[2].cadence2Lo, 2000);
  EXPECT_EQ(stored.tones[4].threshold, 98);

  {
    DriverView driver;
    EXPECT_FALSE(NT_SUCCESS(KlLoadConfigInfo(driver.ctx.get()))) << "no slot is enabled";
  }
  // Slot 2 enabled: the two disabled slots before it must not end the driver's walk.
  p.hardware.setSlot(2, kSlotEnabled | kSlotNotMvipSlave, 0x300);
  // After the write the empty slots 0 and 1 are marked as skipped in the image too, with their
  // ports kept, while slot 3 stays zero.
  ASSERT_EQ(p.writeHardware(), 1);
  EXPECT_EQ(p.hardware.slotFlags(0), kSlotSkipped);
  EXPECT_EQ(p.hardware.slotPort(0), 0x200);
  EXPECT_EQ(p.hardware.slotFlags(3), 0) << "slots after the last board still end the list";
  DriverView driver;
  ASSERT_EQ(KlLoadConfigInfo(driver.ctx.get()), STATUS_SUCCESS);
  // Skipped slots are not counted, so the board in slot 2 becomes the driver's board 0.
  ASSERT_EQ(driver.ctx->boards, 1u);
  EXPECT_EQ(driver.ctx->board[0].basePort, 0x300);
  const ULONG ringBytes = driver.ctx->hardw.ringBytes;  // a packed field: compared by value
  EXPECT_EQ(ringBytes, 8192u);

  // The driver's tone records from the default ringback pattern.
  USHORT record[KLISA_DSP_TONE_WORDS] = {};
  // The cast holds only while the registry's tone entry and KL_TONE_PARAMS share one layout; the
  // two ringback frequencies arriving in words 4 and 5 check that.
  ASSERT_TRUE(KlIsaCfg_ToneRecord(reinterpret_cast<const KL_TONE_PARAMS*>(&p.patterns.tones[1]), record));
  EXPECT_EQ(record[4], 440);
  EXPECT_EQ(record[5], 480);
}

// The two names stand or fall together: they are kept only when both are stored as REG_SZ, and
// otherwise both return to their defaults, even if one was usable.
TEST_F(IsaStore, FileNamesAreRewrittenOnEveryLoadAndResetTogether) {
  struct Case {
    const char* name;
    uint32_t downloadType;
    bool additionalPresent;
    bool keptAsStored;
  };
  const Case cases[] = {
      {"both REG_SZ", kl::reg::kSz, true, true},
      {"download REG_EXPAND_SZ", kl::reg::kExpandSz, true, false},
      {"additional missing", kl::reg::kSz, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kl::reg::Key key;
    services_.create("KLDSP\\Parameters", key);
    // The cases share one key, so without this the last case would find the additional name left
    // by the case before it.
    key.removeValue("ADDITIONALFILE_PARAMS");
    setRaw("DOWNLOADFILE_PARAMS", c.downloadType, kl::reg::stringValueBytes("/opt/fw/a.out"));
    if (c.additionalPresent) setRaw("ADDITIONALFILE_PARAMS", kl::reg::kSz, kl::reg::stringValueBytes("/opt/fw/b.out"));
    IsaParameters p;
    ASSERT_EQ(p.loadFileNames(), 1);
    // Holds for the REG_EXPAND_SZ case too, so the load must have replaced the stored type.
    EXPECT_EQ(value("DOWNLOADFILE_PARAMS").type, kl::reg::kSz);
    EXPECT_EQ(value("ADDITIONALFILE_PARAMS").type, kl::reg::kSz);
    if (c.keptAsStored) {
      EXPECT_EQ(p.downloadFile, "/opt/fw/a.out");
      EXPECT_EQ(p.additionalFile, "/opt/fw/b.out");
    } else {
      EXPECT_EQ(p.downloadFile, kl::root::systemDir() + "\\Drivers\\Etc\\klload.out");
      EXPECT_EQ(p.additionalFile, kl::root::systemDir() + "\\Drivers\\Etc\\klfax.out");
    }
  }
}

TEST(IsaSlotFlags, OlderFormsConvertWithoutTurningAForeignDeviceIntoABoard) {
  struct Case {
    uint8_t stored, shown;
  };
  // Bit 0x02 becomes 0x80 and the higher bits stay, so 0x12 turns into 0x90. With both low bits
  // set, 0x03, the board wins and 0x01 is dropped; 0x01 without 0x02 is left alone.
  const Case cases[] = {
      {0x02, 0x80},  // a board: enabled, MVIP slave
      {0x01, 0x01},  // a foreign device stays one
      {0x21, 0x21}, {0x12, 0x90}, {0x03, 0x80}, {0x00, 0x00}, {0xA0, 0xA0}, {0x40, 0x40},
  };
  // The cast makes a failure print a number, since a uint8_t would be streamed as a character.
  for (const Case& c : cases) EXPECT_EQ(convertSlotFlags(c.stored), c.shown) << int(c.stored);
  EXPECT_TRUE(isForeignSlot(0x21));
  EXPECT_FALSE(isForeignSlot(0x02));
}

TEST_F(IsaStore, WithoutTheServiceKeyEveryWriteFails) {
  kl::reg::Key control;
  ASSERT_EQ(kl::reg::Key::createPath("HKLM\\SYSTEM\\CurrentControlSet", control), kl::reg::Status::Ok);
  // Removes the key that SetUp made, so the loaders have nowhere to write their defaults.
  control.removeTree("Services\\KLDSP");
  IsaParameters p;
  EXPECT_EQ(p.loadFileNames(), 0);
  EXPECT_EQ(p.loadHardware(), 0);
  EXPECT_EQ(p.hardware.slotPort(1), 0x280) << "the defaults are in the image";
}

}  // namespace
}  // namespace kl::applet::isa::test
