/*
 * Turns numeric codes, status words and raw bytes from the driver into the texts the monitor
 * displays. The event, result and function texts come from constant tables, while the switch, bit
 * and byte converters build theirs directly. Nothing here changes shared state, so the functions
 * can be called from the polling thread, as CallerIdText is, as well as from the user interface.
 * Unknown codes mostly give an empty string, but EventDescription answers "NONE".
 */
#include "event_texts.h"

#include <array>

#include "channel_state.h"

namespace {

// One event code with its display name; padded asks EventName to fill the name with spaces to a
// common column width.
struct Name {
  uint32_t code;
  const char* name;
  bool padded;
};

// The codes have gaps, 15 to 17 for example, so the table is searched by code and never indexed.
const Name kNames[] = {
    {0, "(Event =0)", false},
    {1, "EVT_MAXDIGITS", true},
    {2, "EVT_TERMDIGIT", true},
    {3, "EVT_STOP", true},
    {4, "EVT_SYS_ERROR", true},
    {5, "EVT_MAXBYTES", true},
    {6, "EVT_ERROR", true},
    {7, "EVT_MAXTIME", true},
    {8, "EVT_OFFHOOK", true},
    {9, "EVT_DIALED", true},
    {10, "EVT_MAX_SILENCE", true},
    {11, "EVT_EOF", true},
    {12, "EVT_LOOP_STOP", true},
    {13, "EVT_DISK_FULL", true},
    {14, "EVT_ONHOOK", true},
    {18, "EVT_CPM_STOP", true},
    {20, "EVT_LOOP_DROP", true},
    {21, "EVT_RINGS", true},
    {22, "EVT_MON_NOISE", true},
    {23, "EVT_MON_SILENCE", true},
    {26, "EVT_LOOP_ON", true},
    {29, "EVT_DIGITMASK", true},
    {30, "EVT_INTERDIGIT", true},
    {31, "EVT_MAX_NOISE", true},
    {37, "EVT_SETPAR_DONE", true},
    {38, "EVT_WINKDONE", true},
    {40, "EVT_DIGIT", true},
    {41, "EVT_UTONE_ON", true},
    {42, "EVT_UTONE_OFF", true},
    {44, "EVT_UTONE_TON", true},
    {45, "EVT_UTONE_TOFF", true},
    {47, "EVT_TONEPERR", true},
    {48, "EVT_TONEP_DONE", true},
    {50, "EVT_MFDIGIT", false},
    {52, "EVT_IO_COMPLETED", true},
    {53, "EVT_VOICE_RECORD", true},
    {54, "EVT_LOOPON_RECORD", true},
    {61, "EVT_STREAM_STOP", true},
    {62, "EVT_STREAMIN_COMP", true},
    {63, "EVT_STREAMOUT_COMP", true},
    {64, "EVT_LOOPFLASH", true},
    {70, "EVT_FAXRECVEOP", true},
    {71, "EVT_FAXSEND_DONE", true},
    {72, "EVT_FAXRECV_DONE", true},
    {74, "EVT_FAX_ERROR", true},
    {75, "EVT_FAX_PHASEB_COMP", false},
    {76, "EVT_FAX_PHASED_COMP", false},
    {129, "EVT_MON_BUSY", true},
    {130, "EVT_MON_BUSY_TRUNK", true},
    {136, "EVT_MON_DIAL", true},
    {142, "EVT_MON_RINGBACK", true},
    {143, "EVT_MON_DRINGBACK", true},
    {144, "EVT_MON_SIT", true},
    {145, "EVT_MON_FAX", true},
    {150, "EVT_CALLID_START", true},
    {152, "EVT_CALLID_STOP", true},
    {153, "EVT_CALLID_MSGLEN", true},
    {159, "EVT_RECOFFHOOK", true},
    {160, "EVT_REVERSAL", true},
};

// Codes 6, 10 and 31 appear twice. EventDescription stops at the first match, so the first row of
// each pair is the one it shows and the order of those rows matters.
const TermText kTermTexts[] = {
    {1, "igits in queue >= max_digits"},
    {2, "A digit in queue matches term_digit "},
    {3, "Func terminated by KLStopChannel "},
    {4, "System Error occured during file I/O "},
    {5, "Bytes Transferred d >= total_hi:total_lo "},
    {6, "Hardware error detected "},
    {6, ""},
    {7, "Time in function >= max_time  "},
    {8, "KLOffHook() Function done "},
    {9, "KLDialString() function done "},
    {10, "max_silence period detected "},
    {10, " "},
    {11, " End Of File during KLPlayFile()"},
    {12, "Loop Current drop termination "},
    {13, "Disk full during KLRecFile() "},
    {14, "KLOnHook() function done "},
    {18, "CPM termination,info is CPM_.."},
    {20, "Loop current dropped ,no term "},
    {21, "Incoming rings detected"},
    {22, "Silence detected"},
    {23, "Noise or signal detected"},
    {26, "Loop current detected"},
    {29, "Digit matches one from digit_mask "},
    {30, "Interdigit delay elaped"},
    {31, "max_noise period detected "},
    {31, " "},
    {38, " KL_WINK() function terminated"},
    {40, " Digit Received "},
    {41, "User Tone Received "},
    {42, ""},
    {47, " "},
    {48, "User Tone play done "},
    {52, ""},
    {129, " Busy cadence detected "},
    {130, "Trunk busy cadence detected"},
    {136, "Dial Tone detected"},
    {142, "Ringback detected"},
    {143, "Double ringback detected  "},
    {144, "SIT Frequency detected"},
    {145, "FAX Frequency detected"},
    {150, "caller ID start detected"},
    {152, " "},
    {153, "caller ID Message Length"},
    {159, ""},
    {160, ""},
    {70, "Receive Fax page done"},
    {71, "Sending Fax complete"},
    {72, "Receiving Fax complete"},
    {74, "Fax Error"},
    {75, "Fax -Phase B Complete"},
    {76, "Fax -Phase D Complete"},
};
// The count includes the repeated rows. Adding or removing a row stops the build until the number
// is changed too.
static_assert(std::size(kTermTexts) == 51);

struct CpmText {
  uint32_t code;
  const char* text;
};
// These are sub-codes of a call-progress result, a separate numbering from the event codes: 7 is a
// busy line here but EVT_MAXTIME in kNames.
const CpmText kCpmTexts[] = {
    {7, "CPM_BUSY : Line is busy"},
    {8, "CPM_NO_ANSWER : No Answer after number of rings"},
    {9, "CPM_NO_RINGBACK : No ringback after timeout"},
    {10, "CPM_CONNECT : Call is answered"},
    {11, "CPM_INTERCEPT : Special Intercept Tone (SIT) Tone detected"},
    {129, "CPM_BUSY_NORMAL : Regular (slow) busy cadence"},
    {130, "CPM_BUSY_TRUNK : Trunk (fast) busy cadence"},
    {134, "CPM_MON_SILECNE "},
    {135, "CPM_MON_NOISE "},
    {136, "CPM_MON_DIAL "},
    {147, "CPM_CONNECT_FAX : Connect to a Fax Machine"},
    {148, "CPM_CONNECT_MODEM : Connect to a Modem"},
    {149, "CPM_CONNECT_MACHINE : Connect to an answering Machine"},
    {151, "CPM_CONNECT_LOOP : Connect because of loop drop"},
    {152, "CPM_CONNECT_VOICE "},
    {153, "CPM_CONNECT_CADBRK "},
};

// Indexed directly by function code, so the order is fixed: 0 is "Idle" and 10 is "Play user
// tone". A new text can only go at the end.
const char* const kFunctions[] = {"Idle",
                                  "Recording",
                                  "Playing",
                                  "Waiting For Digits",
                                  "Going Offhook",
                                  "Dialing Digits",
                                  "Going Onhook",
                                  "Waiting For CPM Termination",
                                  "Setting paramater with KLSetParam()",
                                  "Performing a wink",
                                  "Play user tone"};

}  // namespace

// The GET_DIGITS and CALL_STRING texts match those the dialling commands write into the channel
// list, so a change here must be made there too. An operation without a case, such as
// kOpDialString, gives an empty text.
QString OperationText(int32_t operation) {
  switch (operation) {
    case kOpOnHook:
      return "ONHOOK";
    case kOpWink:
      return "WINK";
    case kOpIdle:
      return "IDLE";
    case kOpPlayTone:
      return "PLAY_TONE";
    case kOpPlayFile:
      return "PLAY_FILE";
    case kOpPlayBuffer:
      return "PLAY_BUFF";
    case kOpRecordFile:
      return "REC_FILE";
    case kOpRecordBuffer:
      return "REC_BUFF";
    case kOpGetDigits:
      return "GET_DIGITS";
    case kOpReceiveFax:
      return "RECEIVE_FAX";
    case kOpSendFax:
      return "SEND_FAX";
    case kOpCallString:
      return "CALL_STRING";
    case kOpPlayIndexFile:
      return "PLAY_INDEXFILE";
    default:
      return {};
  }
}

QString SwitchModeText(int32_t mode) {
  switch (mode) {
    case kSwitchTalk:
      return "TALK";
    case kSwitchListen:
      return "LISTEN";
    case kSwitchBoth:
      return "BOTH";
    case kSwitchSListen:
      return "SLISTEN";
    case kSwitchSTalk:
      return "STALK";
    case kSwitchSBoth:
      return "SBOTH";
    default:
      return {};
  }
}

// A padded name is filled to 18 characters: "EVT_STOP" gets ten spaces. leftJustified does not cut
// longer names, and a code missing from the table gives an empty string without padding.
QString EventName(uint32_t code) {
  for (const Name& n : kNames) {
    if (n.code != code) continue;
    QString name = n.name;
    return n.padded ? name.leftJustified(18, ' ') : name;
  }
  return {};
}

// This tests ranges, not table rows: 15 passes although kNames has no entry for it, while 77 to
// 128 and everything above 160 fail.
bool HasEventTable(uint32_t code) { return code <= 76 || (code >= 129 && code <= 160); }

// Each call returns a fresh copy, so a caller can change its list without touching the table.
std::vector<TermText> BuildTermTexts() { return std::vector<TermText>(std::begin(kTermTexts), std::end(kTermTexts)); }

// Searches the caller's list rather than the built-in table. "NONE" means the code has no row; a
// row with an empty text, such as 42 in the built-in table, returns that empty text.
QString EventDescription(const std::vector<TermText>& texts, uint32_t code) {
  for (const TermText& t : texts)
    if (uint32_t(t.code) == code) return t.text;
  return "NONE";
}

QString CpmResult(uint32_t subCode) {
  for (const CpmText& t : kCpmTexts)
    if (t.code == subCode) return t.text;
  return {};
}

// Accepts 129 to 133, 147 to 149 and 151 to 153. Having a text in kCpmTexts is not enough: 7 and
// 134 have one and are still refused.
bool IsCpmSubTerm(uint32_t v) { return (v >= 129 && v <= 133) || (v >= 147 && v <= 149) || (v >= 151 && v <= 153); }

// The bound check comes before the lookup, so 11 and above give an empty string.
QString ChannelFunctionText(uint32_t code) { return code < std::size(kFunctions) ? kFunctions[code] : QString(); }

// Names the set bits in table order, joined by " | ": 0x42 gives "SE_RING | SE_LON". Bits without
// a row, such as 0x80, are passed over, and a word with no named bit gives an empty string.
QString LineStatusText(uint32_t word) {
  struct Bit {
    uint32_t bit;
    const char* name;
  };
  static const Bit kBits[] = {{0x1, "SE_LOFF"},  {0x2, "SE_RING"}, {0x4, "SE_NOISE"}, {0x8, "SE_SIL"},
                              {0x10, "SE_OFFH"}, {0x20, "SE_ONH"}, {0x40, "SE_LON"},  {0x100, "SE_LREV"}};
  QString text;
  for (const Bit& b : kBits) {
    if (!(word & b.bit)) continue;
    // The text is still empty only before the first name, which decides both the separator and the
    // spelling of the reversal bit: 0x100 alone gives "SE_LREV", 0x110 gives "SE_OFFH | SE_SLREV".
    const bool first = text.isEmpty();
    if (!first) text += " | ";
    // The reversal bit reads "SE_SLREV" after another name.
    text += (b.bit == 0x100 && !first) ? "SE_SLREV" : b.name;
  }
  return text;
}

// Shows the low eight bits as eight characters, bit 7 first, so the result has a fixed width;
// higher bits are ignored. For example, 0x81 gives "SdLRhr-C".
QString LineFlagsText(uint32_t word) {
  // Bits 5 and 4 run against the others: lower case l and r mean set, upper case L and R mean
  // clear. Both strings need one character for each bit, in the same order.
  static const char kSet[] = "SDlrHR+C";
  static const char kClear[] = "sdLRhr-c";
  QString text;
  for (int bit = 7; bit >= 0; --bit) text += QChar((word & (1u << bit)) ? kSet[7 - bit] : kClear[7 - bit]);
  return text;
}

// Keeps printable ASCII and writes other bytes as two hex digits in angle brackets, so control
// bytes stay visible: 0x04 0x41 becomes "<04>A". No bytes give an empty string.
QString CallerIdText(const std::vector<uint8_t>& bytes) {
  QString text;
  for (uint8_t b : bytes) {
    // The range runs from the space to 0x7E, so 0x7F and the bytes above it come out as hex.
    if (b >= 0x20 && b < 0x7F)
      text += QChar(b);
    else
      text += QString::asprintf("<%02X>", b);
  }
  return text;
}
