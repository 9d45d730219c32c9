// The registry values both applets keep for the drivers' parameter keys:
// value names and sizes, the GENERAL_PARAMS dwords by name with their
// defaults, the MISC_PARAMS fields and the user-tone records.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kl::applet {

inline constexpr const char* kGeneralValue = "GENERAL_PARAMS";
inline constexpr const char* kMiscValue = "MISC_PARAMS";
inline constexpr const char* kHardwareValue = "HARDW_PARAMS";
inline constexpr const char* kUserToneValue = "USRTONE_PARAMS";
inline constexpr const char* kCpmToneValue = "CPMTONE_PARAMS";
inline constexpr const char* kPatternValue = "PATTERN_PARAMS";
inline constexpr const char* kDownloadFileValue = "DOWNLOADFILE_PARAMS";
inline constexpr const char* kAdditionalFileValue = "ADDITIONALFILE_PARAMS";

inline constexpr size_t kGeneralDwords = 46;
inline constexpr size_t kGeneralBytes = kGeneralDwords * 4;
inline constexpr size_t kMiscBytes = 44;
inline constexpr size_t kHardwareBytes = 62;
inline constexpr size_t kUserToneRecords = 3;
inline constexpr size_t kUserToneBytes = 138;
// The longest firmware path the pages accept: the driver takes a path of at
// most 512 bytes as UTF-16 with its terminator.
inline constexpr int kMaxFirmwarePathChars = 255;
// The widest a page's firmware path field grows to show its path whole.
inline constexpr int kFirmwarePathFieldWidth = 600;

// GENERAL_PARAMS dwords.
enum GeneralDword : size_t {
  override_format = 0,
  default_format = 1,
  signal_format = 2,
  volume = 3,
  gain = 4,
  echo_cancel = 5,
  ring_count = 9,
  dtmf_on_time = 10,
  dtmf_off_time = 11,
  ring_on_time = 12,
  ring_off_time = 13,
  pulse_on = 14,
  pulse_off = 15,
  cpm_default = 16,
  cpm_play = 17,
  loop_deglitch = 18,
  dial_wait = 20,
  truncate_mask = 21,
  wink_delay = 22,
  wink_time = 23,
  offhook_delay = 24,
  ring_trigger = 25,
  loop_reversal = 26,
  switch_slot_offset = 27,
  loop_delay = 28,
  cpm_start_delay = 29,
  min_rings_no_answer = 30,
  max_sig_time = 31,
  max_sil_time = 32,
  recv_offhook_enable = 33,
  ignore_chars = 34,
  act_thresh_hi = 39,
  act_thresh_lo = 40,
  act_min = 41,  // act_min_silence in the low 16 bits, act_min_noise in the high 16 bits
  dtmf_digit_time = 42,
  moni_busy = 43,
  moni_busy_trunk = 44,
  moni_dial = 45,
};

struct GeneralParams {
  int32_t dword[kGeneralDwords];
  int32_t& operator[](size_t i) { return dword[i]; }
  int32_t operator[](size_t i) const { return dword[i]; }
};
static_assert(sizeof(GeneralParams) == kGeneralBytes);

// The 46 values written when GENERAL_PARAMS is missing.
GeneralParams generalDefaults();
int actMinSilence(const GeneralParams& g);
int actMinNoise(const GeneralParams& g);
void setActMin(GeneralParams& g, int minSilence, int minNoise);

// MISC_PARAMS: 16-bit fields at these byte offsets.
enum MiscField : size_t {
  voice_min_1 = 0,
  voice_min_2 = 2,
  answering_machine_duration = 4,
  silence_duration = 8,
  base_threshold = 16,
  max_activity_value = 18,
  hardware_flag = 24,
};

struct MiscParams {
  uint8_t bytes[kMiscBytes];
  uint16_t get(MiscField f) const { return uint16_t(bytes[f] | bytes[f + 1] << 8); }
  void set(MiscField f, unsigned value) {
    bytes[f] = uint8_t(value);
    bytes[f + 1] = uint8_t(value >> 8);
  }
};
static_assert(sizeof(MiscParams) == kMiscBytes);

// HARDW_PARAMS: the head both drivers read, then the PCI board flags at byte
// 14 or the sixteen ISA board slots {u8 flags, u16 base port} from byte 14.
enum HardwareField : size_t {
  interrupt_in_use = 0,
  irq = 1,
  channel_count = 2,
  buffer_size = 6,
  event_queue_size = 10,
  board_flags = 14,
};
inline constexpr size_t kBoardSlots = 16;
inline constexpr size_t kBoardSlotBytes = 3;

struct HardwareParams {
  uint8_t bytes[kHardwareBytes];
  uint32_t u32(size_t o) const {
    return uint32_t(bytes[o]) | uint32_t(bytes[o + 1]) << 8 | uint32_t(bytes[o + 2]) << 16 |
           uint32_t(bytes[o + 3]) << 24;
  }
  void setU32(size_t o, uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[o + i] = uint8_t(v >> (8 * i));
  }
  // The head both applets default: interrupt in use, line 5, one channel
  // record, 8192-byte rings, 32-record event queues.
  void setHeadDefaults() {
    bytes[interrupt_in_use] = 1;
    bytes[irq] = 5;
    setU32(channel_count, 1);
    setU32(buffer_size, 8192);
    setU32(event_queue_size, 32);
  }
  uint8_t slotFlags(size_t slot) const { return bytes[board_flags + kBoardSlotBytes * slot]; }
  uint16_t slotPort(size_t slot) const {
    const size_t o = board_flags + kBoardSlotBytes * slot;
    return uint16_t(bytes[o + 1] | bytes[o + 2] << 8);
  }
  void setSlot(size_t slot, uint8_t flags, uint16_t port) {
    const size_t o = board_flags + kBoardSlotBytes * slot;
    bytes[o] = flags;
    bytes[o + 1] = uint8_t(port);
    bytes[o + 2] = uint8_t(port >> 8);
  }
};
static_assert(sizeof(HardwareParams) == kHardwareBytes);

#pragma pack(push, 1)
// One user tone of USRTONE_PARAMS: words 0-19 in the DSP tone-record layout
// (word 1 the tone id), then the event it reports.
struct UserToneRecord {
  uint16_t word[20];
  uint16_t digit;
  uint16_t eventType;
  uint16_t eventMask;
};
struct UserTones {
  UserToneRecord tone[kUserToneRecords];
};
#pragma pack(pop)
static_assert(sizeof(UserToneRecord) == 46);
static_assert(sizeof(UserTones) == kUserToneBytes);

inline constexpr int kFirstUserToneIndex = 15;
inline constexpr uint16_t kUserToneSignalType = 2;
// Record r as it starts: tone index 15 + r, tone id 0, the user-tone type,
// digit '1', event type 0 (Event), event mask 1.
UserToneRecord userToneDefault(int r);

// The event types of a user tone, in radio order.
enum UserToneEvent : uint16_t { kEventPlain = 0, kEventRingback, kEventBusy, kEventFax, kEventLoopOff, kEventDigit };
// The sixteen digit characters a user tone may report, in list order.
inline constexpr char kUserToneDigits[] = "1234567890*#ABCD";

}  // namespace kl::applet
