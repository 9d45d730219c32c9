// The firmware interface of the boards: the HAPI command and message words,
// the shared-memory map of a DSP, the boot program's protocol and the board
// registers the drivers program. The driver core and the simulated firmware
// both use this header and nothing else crosses between them.
//
// Every command code is named here once, in the block of its function
// group; every message code in the one message table at the end.
#pragma once

#include <array>
#include <cstdint>

namespace hapi {

// ---------------------------------------------------------------------------
// Command and message words
//
// A command is five 16-bit words {code, DSP-local channel, checksum, p1, p2};
// the checksum is (w0 + w1 + w3 + w4) mod 65536. A message has the same
// shape with values in words 2-4 and no checksum.

inline constexpr unsigned kWords = 5;
using Words = std::array<uint16_t, kWords>;

enum WordIndex : unsigned { kCode = 0, kChannel = 1, kChecksum = 2, kParam1 = 3, kParam2 = 4 };

constexpr uint16_t checksum(uint16_t w0, uint16_t w1, uint16_t w3, uint16_t w4) { return uint16_t(w0 + w1 + w3 + w4); }
constexpr uint16_t checksum(const Words& w) { return checksum(w[0], w[1], w[3], w[4]); }

// A complete command with its checksum filled in.
constexpr Words command(uint16_t code, uint16_t channel, uint16_t p1 = 0, uint16_t p2 = 0) {
  return Words{code, channel, checksum(code, channel, p1, p2), p1, p2};
}

// ---------------------------------------------------------------------------
// DSP shared memory (16-bit word addresses from the DSP's base)

inline constexpr unsigned kDspWords = 8192;      // memory of one DSP
inline constexpr unsigned kDsp2Base = 8192;      // DSP 2 in the PCI memory window
inline constexpr unsigned kCommandMailbox = 64;  // 64-68
inline constexpr unsigned kMessageMailbox = 69;  // 69-73
inline constexpr unsigned kCommandData = 74;     // 74-129: a command's table
inline constexpr unsigned kCommandDataWords = 56;
inline constexpr unsigned kChecksumCopy = 130;  // written just before each command
inline constexpr unsigned kMessageData = 131;   // 131-187: a message's data words
inline constexpr unsigned kMessageDataWords = 57;
inline constexpr unsigned kChannelStatus = 188;      // + DSP-local channel
inline constexpr unsigned kChannelArea = 192;        // + kChannelAreaWords x local channel
inline constexpr unsigned kChannelAreaWords = 1600;  // two halves
inline constexpr unsigned kChannelHalfWords = 800;
inline constexpr unsigned kLocalChannels = 5;  // 0-3 voice, 4 board level on DSP 1
inline constexpr unsigned kBoardLevelLocal = 4;

constexpr unsigned channelStatusWord(unsigned local) { return kChannelStatus + local; }
constexpr unsigned channelArea(unsigned local, unsigned half = 0) {
  return kChannelArea + kChannelAreaWords * local + kChannelHalfWords * (half & 1);
}
// The value the host writes into a channel status word to hand over a block.
constexpr uint16_t channelStatusValue(unsigned a, unsigned b) { return uint16_t((a << 4) | (b << 1) | 1); }

// ---------------------------------------------------------------------------
// Boot block and boot program
//
// The host writes the boot block into a held DSP: word 0 the load address,
// word 1 the length - 1, words 2.. the program, the last word the boot
// control word. On release the DSP checks the block and, when it is sound,
// runs the program, which writes the ready word into the command mailbox.

inline constexpr uint16_t kBootLoadAddress = 0xF800;
inline constexpr unsigned kBootProgramWords = 1014;
inline constexpr uint16_t kBootLengthWord = kBootProgramWords - 1;  // 1013
inline constexpr unsigned kBootProgramOffset = 2;
inline constexpr unsigned kBootControlAddress = 0x1FFF;
inline constexpr uint16_t kBootControlWord = ((0xE000 >> 8) & 0xFC) | 2;  // 0xE2
inline constexpr uint16_t kBootReady = 0xA000;                            // at kCommandMailbox

// Boot program commands (no checksum).
inline constexpr uint16_t BOOT_EEPROM_READ = 4;   // {4, n, 0, 0, n + 4}
inline constexpr uint16_t BOOT_SECTION_LOAD = 2;  // {2, page, address, count, 0}; data at 74
inline constexpr uint16_t BOOT_START = 3;         // {3, 0, entry, 0, vector flag}
inline constexpr unsigned kBootLoadMaxWords = 8000;
// Boot program replies.
inline constexpr uint16_t BOOT_MSG_EEPROM = 0x40;     // n EEPROM words at 74
inline constexpr uint16_t BOOT_MSG_LOADED = 0x20;     // {0x20, page, 0, 0, 0}
inline constexpr uint16_t BOOT_MSG_STARTED = 0xB000;  // {0xB000, 0, 0, 1, 0}

// EEPROM image read through the boot program.
inline constexpr unsigned kPciEepromWords = 32;
inline constexpr unsigned kIsaEepromWords = 64;
inline constexpr unsigned kEepromTypeWord = 27;        // PCI: low byte = board type character
inline constexpr unsigned kEepromIsaChannelWord = 26;  // ISA: channel code 2/4/8/22

// ---------------------------------------------------------------------------
// Board reset handshake

inline constexpr uint16_t HAPI_RESET = 0x2001;    // reply: report at 131, OEM text at 147
inline constexpr uint16_t HAPI_VERSION = 0x2002;  // reply {0x2002, ch, 0, version, type}
inline constexpr unsigned kReportWords = 16;
inline constexpr unsigned kOemTextWords = 16;
inline constexpr unsigned kReportAt = kMessageData;                  // 131-146
inline constexpr unsigned kOemTextAt = kMessageData + kReportWords;  // 147-162
// Board report words.
inline constexpr unsigned kReportHardwareId = 9;    // byte-swapped hardware identifier
inline constexpr unsigned kReportOptionsA = 10;     // option word
inline constexpr unsigned kReportOptionsB = 11;     // option word
inline constexpr unsigned kReportSerial = 12;       // 12-15: serial number (8 bytes)
inline constexpr unsigned kReportTypeAndMode = 13;  // type character << 8 | channel count
// Option bits of report word 10.
inline constexpr uint16_t OPT_A_CALLER_ID = 0x0001;
inline constexpr uint16_t OPT_A_FEATURE = 0x0002;
inline constexpr uint16_t OPT_A_DETECTORS_KEPT = 0x0004;
// Option bits of report word 11.
inline constexpr uint16_t OPT_B_FORMAT_34 = 0x0001;
inline constexpr uint16_t OPT_B_SWITCHING = 0x0002;
inline constexpr uint16_t OPT_B_CODEC_FUNCTIONS = 0x0004;

// ---------------------------------------------------------------------------
// Register tables: writes carry their table at 74 (p1 = words, p2 = 74);
// reads are answered with the same code and the words at 131.

inline constexpr uint16_t HAPI_GEN_REGS_SET = 0x1002;  // 4 words
inline constexpr uint16_t HAPI_GEN_REGS_GET = 0x1003;
inline constexpr uint16_t HAPI_GEN2_REGS_SET = 0x1006;  // 4 words
inline constexpr uint16_t HAPI_GEN2_REGS_GET = 0x1007;
inline constexpr uint16_t HAPI_DTMF_REGS_SET = 0x1102;  // 2 words
inline constexpr uint16_t HAPI_DTMF_REGS_GET = 0x1103;
inline constexpr uint16_t HAPI_DET2_REGS_GET = 0x1107;   // 2 words
inline constexpr uint16_t HAPI_CPM_TONE = 0x1401;        // p1 1 enable, 0 disable
inline constexpr uint16_t HAPI_CPM_TONE_SET = 0x1402;    // 20 words, word 0 = slot
inline constexpr uint16_t HAPI_CPM_TONE_GET = 0x1403;    // p1 = slot
inline constexpr uint16_t HAPI_CPM_TONE_RESET = 0x1405;  // p1 first slot, p2 count
inline constexpr uint16_t HAPI_ACT_REGS_SET = 0x1802;    // 6 words
inline constexpr uint16_t HAPI_ACT_REGS_GET = 0x1803;
inline constexpr uint16_t HAPI_LINE_REGS_SET = 0x4002;  // 19 words
inline constexpr uint16_t HAPI_LINE_REGS_GET = 0x4003;
inline constexpr uint16_t HAPI_CODEC_REGS_SET = 0x8000;  // 5 words
inline constexpr uint16_t HAPI_CODEC_REGS_GET = 0x8001;
inline constexpr uint16_t HAPI_CODEC2_REGS_SET = 0x9000;  // 3 words
inline constexpr uint16_t HAPI_CODEC2_REGS_GET = 0x9001;  // 5 words
inline constexpr unsigned kGenRegsWords = 4;
inline constexpr unsigned kDtmfRegsWords = 2;
inline constexpr unsigned kToneRecordWords = 20;
inline constexpr unsigned kToneSlots = 18;  // 0-14 call progress, 15-17 user
inline constexpr unsigned kActRegsWords = 6;
inline constexpr unsigned kLineRegsWords = 19;
inline constexpr unsigned kCodecRegsWords = 5;

// ---------------------------------------------------------------------------
// Line, dialling, detectors, media, switching (codes the drivers send)

inline constexpr uint16_t HAPI_HOOK_OFF = 0x1600;
inline constexpr uint16_t HAPI_HOOK_ON = 0x1601;
inline constexpr uint16_t HAPI_WINK = 0x1602;
inline constexpr uint16_t HAPI_DIAL = 0x1604;  // p1 characters, p2 74
inline constexpr uint16_t HAPI_DIAL_STOP = 0x1605;
inline constexpr uint16_t HAPI_CPM = 0x5100;  // p1 1: report call-progress tones
inline constexpr uint16_t HAPI_SWITCH_CONNECT = 0x3001;
inline constexpr uint16_t HAPI_SWITCH_DISCONNECT = 0x3003;
inline constexpr uint16_t HAPI_PLAY_DATA = 0x8800;  // p1 half, p2 words
inline constexpr uint16_t HAPI_PLAY_STOP = 0x8801;
inline constexpr uint16_t HAPI_RECORD_START = 0x8802;
inline constexpr uint16_t HAPI_RECORD_STOP = 0x8803;
inline constexpr uint16_t HAPI_TONE_PLAY = 0x8804;  // 5-word tone table at 74
inline constexpr uint16_t HAPI_PLAY_START = 0x8807;
inline constexpr uint16_t HAPI_TONE_STOP = 0x8808;

// Digit messages (HAPI_MSG_DIGIT): word 3, masked with 0x0F, indexes these
// characters.
inline constexpr char kDigitChars[] = "0123456789*#abcd";
constexpr char digitChar(uint16_t code) { return kDigitChars[code & 0x0F]; }
// The code of a digit character ('A'-'D' as 'a'-'d'); -1 for others.
constexpr int digitCode(char c) {
  if (c >= 'A' && c <= 'D') c = char(c - 'A' + 'a');
  for (int i = 0; i < 16; ++i)
    if (kDigitChars[i] == c) return i;
  return -1;
}

// Codes chosen for this firmware family (free code space of the line and
// board groups):
//   HAPI_RING_START (tone id 0/1) rings a station phone, HAPI_RING_STOP ends it;
//   HAPI_STATION_TONE_PLAY plays the 8-word station tone table at 74 (p1 = 8,
//   p2 = 74) towards a station, HAPI_STATION_TONE_STOP (0) ends it;
//   HAPI_CHAN_ENABLE (p1 = value) enables (non-zero) or disables a channel.
inline constexpr uint16_t HAPI_RING_START = 0x1620;
inline constexpr uint16_t HAPI_RING_STOP = 0x1621;
inline constexpr uint16_t HAPI_STATION_TONE_PLAY = 0x1622;
inline constexpr uint16_t HAPI_STATION_TONE_STOP = 0x1623;
inline constexpr uint16_t HAPI_CHAN_ENABLE = 0x2010;
inline constexpr unsigned kStationToneWords = 8;

// ---------------------------------------------------------------------------
// Channel settings and detectors (single commands, no table)

inline constexpr uint16_t HAPI_LINE_REG = 0x400B;     // p1 line-interface register, p2 value
inline constexpr uint16_t HAPI_BOARD_PARAM = 0x2005;  // p1 1, p2 value
inline constexpr uint16_t HAPI_MEDIA_PARAM = 0x8805;  // p1 0x8800, p2 value
inline constexpr uint16_t MEDIA_PARAM_WORD = 0x8800;  // HAPI_MEDIA_PARAM p1: the media parameter word
inline constexpr uint16_t HAPI_CODEC_GAIN = 0x8002;   // p1 2 TDM gain, 1 volume; p2 dB
inline constexpr uint16_t HAPI_GEN_PARAM = 0x1009;    // p1, p2 as the caller gives them
inline constexpr uint16_t HAPI_DTMF_PARAM = 0x1105;
inline constexpr uint16_t HAPI_ACT_LIMIT = 0x1805;          // p1 2 silence, 5 noise; p2 ms
inline constexpr uint16_t HAPI_DTMF_DETECT = 0x1101;        // p1 1 enable, 0 disable
inline constexpr uint16_t HAPI_ACT_DETECT = 0x1801;         // p1 1 enable, 0 disable
inline constexpr uint16_t HAPI_CALLERID_DETECT = 0x1701;    // p1 1 enable, 0 disable
inline constexpr uint16_t HAPI_TONE_DETECT_SETUP = 0x1409;  // start-up detector set-up (13, 30)
inline constexpr uint16_t HAPI_PHONE_SIDE = 0x2101;         // p1 1: the channel serves a phone
inline constexpr uint16_t HAPI_START_MODE = 0x3006;         // p1 1 at system start, 0 once all boards run
inline constexpr uint16_t HAPI_SWITCH_STOP = 0x3005;        // (0, 0) then (0, 1) per DSP: drops the DSP's connections
inline constexpr uint16_t HAPI_CPM_DETECTOR_SET = 0x1407;   // ISA: 14-word call-progress detector table

// Activity detector limits (HAPI_ACT_LIMIT p1).

inline constexpr uint16_t ACT_LIMIT_SILENCE = 2;
inline constexpr uint16_t ACT_LIMIT_NOISE = 5;
inline constexpr uint16_t kNoActivityLimit = 60000;  // a limit of 60000 ms and more: none

// Line-interface registers (0x4002 table, 0x400B index).
inline constexpr unsigned LINE_REG_FLASH_CHAR = 0;
inline constexpr unsigned LINE_REG_FLASH_TIME = 1;
inline constexpr unsigned LINE_REG_WINK_DELAY = 2;
inline constexpr unsigned LINE_REG_WINK_TIME = 3;
inline constexpr unsigned LINE_REG_PAUSE_CHAR = 4;
inline constexpr unsigned LINE_REG_PAUSE_TIME = 5;
inline constexpr unsigned LINE_REG_PULSE_ON = 6;
inline constexpr unsigned LINE_REG_PULSE_OFF = 7;
inline constexpr unsigned LINE_REG_PULSE_DELAY = 8;
inline constexpr unsigned LINE_REG_RING_ON = 11;
inline constexpr unsigned LINE_REG_RING_OFF = 12;
inline constexpr unsigned LINE_REG_RING_COUNT = 14;
inline constexpr unsigned LINE_REG_OFFHOOK_DELAY = 18;

// ---------------------------------------------------------------------------
// PCI boards: PLX 9050 bridge and the board control window

inline constexpr uint16_t kPciVendorId = 0x10B5;
inline constexpr uint16_t kPciDeviceId = 0x9050;
inline constexpr uint16_t kPciSubsystemVendorId = 0x1523;
inline constexpr uint16_t kPciSubsystemId = 0x0001;

// Window 0: PLX local configuration registers (byte offsets).
inline constexpr unsigned PLX_INTCSR = 0x4C;       // interrupt control and status
inline constexpr unsigned PLX_CNTRL = 0x50;        // user I/O and initialisation control
inline constexpr unsigned kPlxDummyReadLast = 80;  // burst pacing reads offsets 0, 4, .., 80
inline constexpr uint32_t INTCSR_LINT1_ENABLE = 0x01;
inline constexpr uint32_t INTCSR_LINT1_POLARITY = 0x02;  // active high
inline constexpr uint32_t INTCSR_LINT1_STATUS = 0x04;
inline constexpr uint32_t INTCSR_PCI_ENABLE = 0x40;
inline constexpr uint32_t INTCSR_ENABLED = 0x43;
inline constexpr uint32_t INTCSR_DISABLED = 0x02;
inline constexpr uint32_t CNTRL_SETUP = 0x006B0190;

// Window 1: DSP shared memory, DSP 1 at byte 0, DSP 2 at byte 0x4000.
inline constexpr unsigned kPciDspWindowBytes = 0x8000;
inline constexpr unsigned kPciDsp2ByteOffset = kDsp2Base * 2;

// Window 2: board control registers (16-bit, byte offsets).
inline constexpr unsigned CTRL_RESET_RUN = 0;  // bit 1 DSP 1 runs, bit 2 DSP 2 runs
inline constexpr unsigned CTRL_CMD_DSP1 = 2;
inline constexpr unsigned CTRL_MSG_DSP1 = 4;
inline constexpr unsigned CTRL_CMD_DSP2 = 6;
inline constexpr unsigned CTRL_MSG_DSP2 = 8;
inline constexpr uint16_t RESET_RUN_HOLD = 0;
inline constexpr uint16_t RESET_RUN_DSP1 = 0x0002;
inline constexpr uint16_t RESET_RUN_DSP2 = 0x0004;
inline constexpr uint16_t RESET_RUN_BOTH = RESET_RUN_DSP1 | RESET_RUN_DSP2;
inline constexpr unsigned kPciControlWindowBytes = 16;

constexpr unsigned ctrlCommandFlag(unsigned dsp) { return dsp == 1 ? CTRL_CMD_DSP1 : CTRL_CMD_DSP2; }
constexpr unsigned ctrlMessageFlag(unsigned dsp) { return dsp == 1 ? CTRL_MSG_DSP1 : CTRL_MSG_DSP2; }

// ---------------------------------------------------------------------------
// Board types (the type character of the EEPROM and the board report)

// Voice channels of a PCI board type; 0 for the types without channels and
// for unknown types.
constexpr unsigned pciChannels(unsigned type) {
  switch (type) {
    case '0':
    case '4':
    case '5':
    case '6':
    case '7':
    case 'A':
    case 'G':
      return 8;
    case '1':
    case '8':
    case 'F':
      return 4;
    case '2':
    case '3':
      return 2;
    default:
      return 0;
  }
}
// DSPs that carry firmware on a PCI board type (0 for unknown types).
constexpr unsigned pciDsps(unsigned type) {
  switch (type) {
    case '0':
    case '4':
    case '5':
    case '6':
    case '7':
    case 'A':
    case 'G':
      return 2;
    case '1':
    case '8':
    case 'F':
    case '2':
    case '3':
    case 0x40:
    case 'B':
      return 1;
    default:
      return 0;
  }
}
// Types '2' and '3' use DSP-local channels 0 and 2 for their two channels.
constexpr bool pciSplitLocals(unsigned type) { return type == '2' || type == '3'; }

// ---------------------------------------------------------------------------
// Media: voice coding formats, data exchange, tones, codec gains, switching

// Coding formats as the DSP takes them (p2 of HAPI_PLAY_START and
// HAPI_RECORD_START); plays may also carry the two WAVE companding codes.
inline constexpr uint16_t FORMAT_ALAW = 16;
inline constexpr uint16_t FORMAT_LINEAR16 = 32;
inline constexpr uint16_t FORMAT_WAVE_MULAW = 37;  // plays as mu-law
inline constexpr uint16_t FORMAT_WAVE_ALAW = 38;   // plays as A-law
inline constexpr uint16_t FORMAT_MULAW = 256;
inline constexpr uint16_t FORMAT_ADPCM_8K = 512;   // 4-bit ADPCM, 8000 samples/s
inline constexpr uint16_t FORMAT_GSM = 1024;       // GSM full-rate frames in 34-byte slots
inline constexpr uint16_t FORMAT_ADPCM_6K = 2048;  // 4-bit ADPCM, 6000 samples/s
inline constexpr unsigned kGsmFrameBytes = 33;     // first byte's high nibble 0xD
inline constexpr unsigned kGsmSlotBytes = 34;      // the frame and a 0 byte
inline constexpr uint8_t kGsmSignature = 0xD0;

// Messages of the media functions.
// HAPI_PLAY_STOP p1.
inline constexpr uint16_t PLAY_STOP_DRAIN = 0;  // play out what was handed over
inline constexpr uint16_t PLAY_STOP_NOW = 1;
// HAPI_CODEC_GAIN p1.
inline constexpr uint16_t CODEC_GAIN_VOLUME = 1;  // towards the line
inline constexpr uint16_t CODEC_GAIN_TDM = 2;     // from the line (record and bus)
inline constexpr unsigned kCodecVolumeWord = 1;   // codec table words (signed dB)
inline constexpr unsigned kCodecGainWord = 2;

// Switching: HAPI_SWITCH_CONNECT / HAPI_SWITCH_DISCONNECT {local, p1, p2}.
inline constexpr uint16_t SWITCH_TALK = 0x0100;          // local talks on bus slot p1
inline constexpr uint16_t SWITCH_LISTEN = 0x0200;        // local hears bus slot p1
inline constexpr uint16_t SWITCH_LISTEN_LOCAL = 0x0201;  // local hears DSP-local channel p1

// ---------------------------------------------------------------------------
// Messages (word 0 of what the firmware posts). The one list of message
// codes: the driver's dispatcher and termination rules and the simulated
// firmware all name them from here. A register read is answered under the
// code of its read command, a line command's completion under the code of
// the command.

// Register replies (their words at 131 unless noted).
inline constexpr uint16_t HAPI_MSG_GEN_REGS = HAPI_GEN_REGS_GET;
inline constexpr uint16_t HAPI_MSG_GEN2_REGS = HAPI_GEN2_REGS_GET;
inline constexpr uint16_t HAPI_MSG_DTMF_REGS = HAPI_DTMF_REGS_GET;  // w2 1: the DSP asks for them back
inline constexpr uint16_t HAPI_MSG_DET2_REGS = HAPI_DET2_REGS_GET;
inline constexpr uint16_t HAPI_MSG_CPM_TONE = HAPI_CPM_TONE_GET;  // the slot's 20-word tone record
inline constexpr uint16_t HAPI_MSG_ACT_REGS = HAPI_ACT_REGS_GET;
inline constexpr uint16_t HAPI_MSG_RESET = HAPI_RESET;      // board report at 131, OEM text at 147
inline constexpr uint16_t HAPI_MSG_VERSION = HAPI_VERSION;  // w3 version, w4 type
inline constexpr uint16_t HAPI_MSG_REPLY_WORDS = 0x2006;    // w3, w4 the reply
inline constexpr uint16_t HAPI_MSG_LINE_REGS = HAPI_LINE_REGS_GET;
inline constexpr uint16_t HAPI_MSG_CODEC_REGS = HAPI_CODEC_REGS_GET;
inline constexpr uint16_t HAPI_MSG_MEDIA_REPLY_WORDS = 0x8806;  // w3, w4 the reply
inline constexpr uint16_t HAPI_MSG_CODEC2_REGS = HAPI_CODEC2_REGS_GET;

// Digits and tones.
inline constexpr uint16_t HAPI_MSG_DIGIT = 0x1110;     // w3 digit code (digitChar)
inline constexpr uint16_t HAPI_MSG_MF_DIGIT = 0x1111;  // w3 the digit
inline constexpr uint16_t HAPI_MSG_TONE = 0x1410;      // w3 signal name, w4 slot

// Line: command completions and line events.
inline constexpr uint16_t HAPI_MSG_HOOK_OFF = HAPI_HOOK_OFF;  // off hook done
inline constexpr uint16_t HAPI_MSG_HOOK_ON = HAPI_HOOK_ON;    // on hook done
inline constexpr uint16_t HAPI_MSG_WINK = HAPI_WINK;          // wink done
inline constexpr uint16_t HAPI_MSG_LINE_NOTICE = 0x1603;      // taken, no action
inline constexpr uint16_t HAPI_MSG_DIALED = HAPI_DIAL;        // the chunk is dialled; w3 characters
inline constexpr uint16_t HAPI_MSG_DIAL_STOPPED = HAPI_DIAL_STOP;
inline constexpr uint16_t HAPI_MSG_LOOP_ON = 0x1608;
inline constexpr uint16_t HAPI_MSG_LOOP_OFF = 0x1609;  // w3 0
inline constexpr uint16_t HAPI_MSG_REVERSAL = 0x160A;
inline constexpr uint16_t HAPI_MSG_RING = 0x160B;  // w3 ring number
inline constexpr uint16_t HAPI_MSG_FLASH = 0x160D;
inline constexpr uint16_t HAPI_MSG_STOP_REQUEST = 0x1683;   // the DSP asks the host to stop the channel
inline constexpr uint16_t HAPI_MSG_STOP_REQUEST2 = 0x1684;  // the same
inline constexpr uint16_t HAPI_MSG_CONNECT = 0x2505;        // w3 connect kind
// The connect kinds of HAPI_MSG_CONNECT.
inline constexpr uint16_t kConnectCadenceBreak = 1;
inline constexpr uint16_t kConnectLoop = 2;  // the loop dropped
inline constexpr uint16_t kConnectVoice = 3;
inline constexpr uint16_t kConnectMachine = 4;
inline constexpr uint16_t kConnectFax = 18;

// Caller ID.
inline constexpr uint16_t HAPI_MSG_CALLER_ID_DATA = 0x1710;   // w3 count, w4 position (chars at 64 + w4 + i)
inline constexpr uint16_t HAPI_MSG_CALLER_ID_START = 0x1711;  // w4 position (type at 64 + w4, length at 65 + w4)
inline constexpr uint16_t HAPI_MSG_CALLER_ID_END = 0x1712;    // w4 position

// Activity detector.
inline constexpr uint16_t HAPI_MSG_SILENCE = 0x1810;  // w3 level x 10
inline constexpr uint16_t HAPI_MSG_SILENCE_LIMIT = 0x1811;
inline constexpr uint16_t HAPI_MSG_NOISE = 0x1812;  // w3 level x 10
inline constexpr uint16_t HAPI_MSG_NOISE_LIMIT = 0x1813;
inline constexpr uint16_t HAPI_MSG_ACT_NOTICE = 0x1814;  // taken, no action

// Media functions.
inline constexpr uint16_t HAPI_MSG_PLAY_DATA = 0x8810;    // w3 half, w4 words wanted
inline constexpr uint16_t HAPI_MSG_RECORD_DATA = 0x8811;  // w3 half, w4 words ready
inline constexpr uint16_t HAPI_MSG_MEDIA_STARTED = 0x8812;
inline constexpr uint16_t HAPI_MSG_MEDIA_STOPPED = 0x8813;  // play, record and tone stops
inline constexpr uint16_t HAPI_MSG_TONE_DONE = 0x8815;

}  // namespace hapi
