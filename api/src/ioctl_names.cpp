/*
 * Turns a driver control code into the name the text log shows and the list of input fields it
 * prints. Both public functions go through rowOf, which checks the upper bits of the code and then
 * searches kNames for its low 12 bits. A row points at one of the constexpr field lists, and
 * several codes may share a list. All of this data is constant and lives as long as the program,
 * so no set-up call is needed and the returned pointers and spans stay valid.
 */
#include "ioctl_names.h"

#include "fax_requests.h"
#include "kldsp/kldsp.h"

namespace kldsp {
namespace {

// Copied to the head of the lists for channel requests. It is described through
// KLDSP_CHANNEL_REQUEST, so a list may start with it only while its own request keeps channel at
// the same offset and with the same type.
constexpr DumpField kChannelField = KL_DUMP(Number, "chan\t%d", KLDSP_CHANNEL_REQUEST, channel);

constexpr DumpField kChannel[] = {kChannelField};
// hookState is 0 for off-hook and 1 for on-hook, as KLOffHookEx and KLOnHookEx pass it to
// sendHook.
constexpr DumpField kHook[] = {kChannelField, KL_DUMP(Number, "hookState\t%d", KLDSP_HOOK_REQUEST, hookState)};
// A Number entry keeps its label, a tab and its printf conversion in one string. With %d a mask
// appears in decimal, so 0x30 shows as 48.
constexpr DumpField kSetEvents[] = {kChannelField,
                                    KL_DUMP(Number, "eventMask\t%d", KLDSP_SET_EVENTS_REQUEST, eventMask),
                                    KL_DUMP(Number, "numRingsk\t%d", KLDSP_SET_EVENTS_REQUEST, numRings)};
// Shared by the buffer plays, records and generated tones. Only header words are listed, not the
// data that follows them. For a play, bufLen can be smaller than that data: KLPlayBufferEx with
// Length 8000 and MaxBytes 4000 sends 4000.
constexpr DumpField kBuffer[] = {kChannelField, KL_DUMP(Number, "bufLen\t%d", KLDSP_BUFFER_REQUEST, bufLen),
                                 KL_DUMP(Number, "vformat\t0x%x", KLDSP_BUFFER_REQUEST, vformat)};
// The queued event is a structure inside the request, so its entry names a record kind and type
// instead of a format string.
constexpr DumpField kEvent[] = {kChannelField, KL_DUMP(Number, "action\t%d", KLDSP_EVENT_REQUEST, action),
                                KL_DUMP_RECORD(QueueEvent, KLDSP_EVENT_REQUEST, event, KLDSP_QUEUE_EVENT)};
constexpr DumpField kDigitControl[] = {
    kChannelField, KL_DUMP(Number, "dtmfEnableMask\t%d", KLDSP_DIGIT_CONTROL_REQUEST, dtmfEnableMask),
    KL_DUMP(Number, "queueControl\t%d", KLDSP_DIGIT_CONTROL_REQUEST, queueControl)};
constexpr DumpField kSetPar[] = {kChannelField, KL_DUMP(Number, "id\t%d", KLDSP_SET_PAR_REQUEST, id),
                                 KL_DUMP(Number, "value\t%d", KLDSP_SET_PAR_REQUEST, value)};
constexpr DumpField kUtoneMode[] = {kChannelField, KL_DUMP(Number, "tone_id\t%d", KLDSP_UTONE_MODE_REQUEST, toneId),
                                    KL_DUMP(Number, "mode\t%d", KLDSP_UTONE_MODE_REQUEST, mode),
                                    KL_DUMP(Number, "enable\t%d", KLDSP_UTONE_MODE_REQUEST, enable)};
// The board requests all carry the board number first.
static_assert(offsetof(KLDSP_SERIAL_REQUEST, board) == 0 && offsetof(KLDSP_OEM_REQUEST, board) == 0 &&
              offsetof(KLDSP_BOARDINFO_REQUEST, board) == 0 && offsetof(KLDSP_XBOARDINFO_REQUEST, board) == 0);
// Described through KLDSP_BOARDINFO_REQUEST but also used for the serial number, OEM and
// XBOARDINFO codes. That is why the assertion above must hold: if board moved in one of them, the
// log would print another word as the board number.
constexpr DumpField kBoard[] = {KL_DUMP(Number, "board\t%d", KLDSP_BOARDINFO_REQUEST, board)};
// JOIN and SPLIT both use this list, so their inputs must keep the two channel words in the same
// layout.
constexpr DumpField kJoin[] = {KL_DUMP(Number, "channel One\t%d", KLDSP_JOIN_REQUEST, channelOne),
                               KL_DUMP(Number, "channel two\t%d", KLDSP_JOIN_REQUEST, channelTwo)};
constexpr DumpField kStopMux[] = {KL_DUMP(Number, "Board Number\t%d", KLDSP_MUX_BOARD_REQUEST, boardNumber),
                                  KL_DUMP(Number, "Total Boards\t%d", KLDSP_MUX_BOARD_REQUEST, totalBoards)};
constexpr DumpField kNode[] = {KL_DUMP(Number, "Board Number\t%d", KLDSP_NODE_REQUEST, boardNumber),
                               KL_DUMP(Number, "x\t%d", KLDSP_NODE_REQUEST, x),
                               KL_DUMP(Number, "y\t%d", KLDSP_NODE_REQUEST, y)};
// An Address entry gives only a label; its string holds no conversion, unlike the Number entries.
constexpr DumpField kXdial[] = {kChannelField, KL_DUMP(Address, "dialString", KLDSP_DIAL_REQUEST, dialString)};
constexpr DumpField kSet[] = {kChannelField, KL_DUMP(Number, "action\t%d", KLDSP_SET_REQUEST, action)};
constexpr DumpField kMux[] = {KL_DUMP(Number, "action\t%d", KLDSP_MUX_REQUEST, action),
                              KL_DUMP(Number, "group\t%d", KLDSP_MUX_REQUEST, group)};
constexpr DumpField kMuxStatus[] = {KL_DUMP(Number, "group\t%d", KLDSP_MUX_STATUS_REQUEST, group)};
// Used for both PLAY_INDEX and PLAY_INDEXHANDLE, so a change here alters the log of both. The
// single words come first and the index entries, printed as records, last.
constexpr DumpField kPlayIndex[] = {kChannelField,
                                    KL_DUMP(Number, "sil\t%d", KLDSP_INDEX_REQUEST, sil),
                                    KL_DUMP(Number, "bandwidth\t%d", KLDSP_INDEX_REQUEST, bandwidth),
                                    KL_DUMP(Number, "vformat\t0x%x", KLDSP_INDEX_REQUEST, vformat),
                                    KL_DUMP(Number, "ProcessId\t\t%d", KLDSP_INDEX_REQUEST, ProcessId),
                                    KL_DUMP(Address, "fileName\t", KLDSP_INDEX_REQUEST, fileName),
                                    KL_DUMP_RECORD(IndexEntry, KLDSP_INDEX_REQUEST, entries, KLDSP_INDEX_ENTRY)};
constexpr DumpField kPlayFileIndex[] = {
    kChannelField, KL_DUMP_RECORD(FileIndexEntry, KLDSP_FILEINDEX_REQUEST, entries, KLDSP_FILEINDEX_ENTRY)};
// Shared by SENDFAX and RECVFAX. The io member has a field kind of its own and takes no label,
// hence the nullptr.
constexpr DumpField kFax[] = {kChannelField, KL_DUMP(Address, "fileName", KLDSP_FAX_REQUEST, fileName),
                              KL_DUMP(FaxIoControl, nullptr, KLDSP_FAX_REQUEST, io)};
constexpr DumpField kFaxInfo[] = {kChannelField, KL_DUMP(FaxInfo, nullptr, KLDSP_FAXINFO_REQUEST, info)};
constexpr DumpField kFaxPhase[] = {kChannelField, KL_DUMP(Number, "request\t0x%x", KLDSP_FAXPHASE_REQUEST, request),
                                   KL_DUMP(Number, "value\t0x%x", KLDSP_FAXPHASE_REQUEST, value)};
constexpr DumpField kGevent[] = {kChannelField, KL_DUMP(Number, "action\t%d", KLDSP_GEVENT_REQUEST, action),
                                 KL_DUMP(Number, "timeout\t%d", KLDSP_GEVENT_REQUEST, timeout)};
// The last word is a number, not a text: printed as one.
constexpr DumpField kPlayf[] = {kChannelField, KL_DUMP(Number, "fileHandle\t0x%x", KLDSP_PLAYF_REQUEST, fileHandle),
                                KL_DUMP(Number, "vformat\t0x%x", KLDSP_PLAYF_REQUEST, vformat),
                                KL_DUMP(Number, "ptr\t0x%x", KLDSP_PLAYF_REQUEST, reserved)};
// The mode is the one KLStopCh puts in the request: 10 when KLStopLink stops a busy channel,
// KLDSP_STOPCH_CANCEL when the caller used KLStopChannel.
constexpr DumpField kStopch[] = {kChannelField, KL_DUMP(Number, "mode\t%d", KLDSP_STOPCH_REQUEST, mode)};
// The stop's mode word is the block's length field.
constexpr DumpField kStreamStop[] = {kChannelField, KL_DUMP(Number, "mode\t%d", KLDSP_STREAM_REQUEST, length)};
// Serves SET_FAXPARAM and GET_FAXPARAM alike and lists which parameter is meant, not its value.
constexpr DumpField kFaxParam[] = {kChannelField, KL_DUMP(Number, "paramName\t%d", KLDSP_FAXPARAM_REQUEST, paramName)};
constexpr DumpField kZrqlControl[] = {kChannelField, KL_DUMP(Number, "parameter\t%d", ZRQL_CONTROL_REQUEST, parameter),
                                      KL_DUMP(Number, "value\t%d", ZRQL_CONTROL_REQUEST, value)};

// The rows of kNames are initialized by position, so the order of these members must match the
// order in the table.
struct IoctlRow {
  uint16_t function;  // low 12 bits of the control code
  // Not a unique key: 0x000 and 0x3A0 both carry IOCTL_KLDSP_L_CHECK, so a logged name does not
  // always lead back to one code.
  const char* name;
  // A row that leaves this out gets an empty span. The span does not own its array, so a list must
  // have static storage, as the ones at namespace scope do.
  std::span<const DumpField> fields;  // what the text log prints of its input
};

// clang-format off
// Each code's name and the fields of its input the text log prints.
constexpr IoctlRow kNames[] = {
    {0x000, "IOCTL_KLDSP_L_CHECK"},
    {0x004, "IOCTL_KLDSP_L_INIT"},
    {0x008, "IOCTL_KLDSP_L_GLOBAL"},
    {0x00C, "IOCTL_KLDSP_L_SHUTDOWN"},
    {0x010, "IOCTL_KLDSP_L_STOP"},
    {0x014, "IOCTL_KLDSP_L_CHANSTAT", kChannel},
    {0x018, "IOCTL_KLDSP_L_HOOK", kHook},
    {0x01C, "IOCTL_KLDSP_L_SET_EVENTS", kSetEvents},
    {0x020, "IOCTL_KLDSP_L_CLEAR_DIGITS", kChannel},
    {0x024, "IOCTL_KLDSP_L_DIGIT", kChannel},
    {0x028, "IOCTL_KLDSP_L_REC_BUF", kBuffer},
    {0x02C, "IOCTL_KLDSP_L_PLAY_BUF", kBuffer},
    {0x030, "IOCTL_KLDSP_L_REC_DISK"},
    {0x034, "IOCTL_KLDSP_L_PLAY_DISK"},
    {0x038, "IOCTL_KLDSP_L_DIAL_NORM"},
    {0x03C, "IOCTL_KLDSP_L_GET_DIGITS", kChannel},
    {0x040, "IOCTL_KLDSP_L_EVENT", kEvent},
    {0x048, "IOCTL_KLDSP_L_TIME_SLICE"},
    {0x04C, "IOCTL_KLDSP_L_XPLAY_DISK"},
    {0x050, "IOCTL_KLDSP_L_PLAY_GTONE", kBuffer},
    {0x06C, "IOCTL_KLDSP_L_GET_CALLRESULT", kChannel},
    {0x070, "IOCTL_KLDSP_L_SET_SYS"},
    {0x078, "IOCTL_KLDSP_L_DIAL_FULL"},
    {0x07C, "IOCTL_KLDSP_L_DIGIT_CONTROL", kDigitControl},
    {0x080, "IOCTL_KLDSP_L_VERSION "},
    {0x084, "IOCTL_KLDSP_L_VERSIONTYPE"},
    {0x098, "IOCTL_KLDSP_L_SET_PAR", kSetPar},
    {0x09C, "IOCTL_KLDSP_L_WINK", kChannel},
    {0x0AC, "IOCTL_KLDSP_L_SET_USRTONE"},
    {0x0B0, "IOCTL_KLDSP_L_SET_TUTONE"},
    {0x0B4, "IOCTL_KLDSP_L_RESET_USRTONE"},
    {0x0B8, "IOCTL_KLDSP_L_UTONE_MODE", kUtoneMode},
    {0x0C0, "IOCTL_KLDSP_L_ADJSV"},
    {0x0C4, "IOCTL_KLDSP_L_SETSVCOND"},
    {0x0CC, "IOCTL_KLDSP_L_CLRSVDCT"},
    {0x0D0, "IOCTL_KLDSP_L_GETSVCUR"},
    {0x0D4, "IOCTL_KLDSP_L_SETSVMT"},
    {0x0D8, "IOCTL_KLDSP_L_GETSVMT"},
    {0x140, "IOCTL_KLDSP_L_START_MUX"},
    {0x144, "IOCTL_KLDSP_L_SPLIT_ALL"},
    {0x148, "IOCTL_KLDSP_L_JOIN", kJoin},
    {0x14C, "IOCTL_KLDSP_L_SPLIT", kJoin},
    {0x154, "IOCTL_KLDSP_L_STOP_MUX", kStopMux},
    {0x168, "IOCTL_KLDSP_L_SET_NODE", kNode},
    {0x16C, "IOCTL_KLDSP_L_RESET_NODE", kNode},
    {0x170, "IOCTL_KLDSP_L_GET_BOARD_SERIAL_NUMBER", kBoard},
    {0x174, "IOCTL_KLDSP_L_GET_BOARDINFO", kBoard},
    {0x178, "IOCTL_KLDSP_L_XCPM", kChannel},
    {0x17C, "IOCTL_KLDSP_L_XDIAL", kXdial},
    {0x180, "IOCTL_KLDSP_L_OEM", kBoard},
    {0x18C, "IOCTL_KLDSP_L_SET_MODE"},
    {0x190, "IOCTL_KLDSP_L_SET_TERM"},
    {0x198, "IOCTL_KLDSP_L_SET", kSet},
    {0x1C0, "IOCTL_KLDSP_L_DEVICE"},
    {0x324, "IOCTL_KLDSP_L_MUX", kMux},
    {0x328, "IOCTL_KLDSP_L_MUX_STATUS", kMuxStatus},
    {0x32C, "IOCTL_KLDSP_L_MUX_ARRAY"},
    {0x334, "IOCTL_KLDSP_L_MUX_MATRIX"},
    {0x370, "IOCTL_KLDSP_L_PLAY_INDEX", kPlayIndex},
    {0x374, "IOCTL_KLDSP_L_PLAY_FILEINDEX", kPlayFileIndex},
    {0x378, "IOCTL_KLDSP_L_PLAY_INDEXHANDLE", kPlayIndex},
    {0x37C, "IOCTL_KLDSP_L_SENDFAX", kFax},
    {0x380, "IOCTL_KLDSP_L_RECVFAX", kFax},
    {0x384, "IOCTL_KLDSP_L_LOADFIRMWARE"},
    {0x388, "IOCTL_KLDSP_L_SET_FAXINFO", kFaxInfo},
    {0x38C, "IOCTL_KLDSP_L_FAXOUT"},
    {0x390, "IOCTL_KLDSP_L_GET_FAXINFO", kFaxInfo},
    {0x394, "IOCTL_KLDSP_L_GET_FAXPHASE", kFaxPhase},
    {0x398, "IOCTL_KLDSP_L_XBOARDINFO", kBoard},
    {0x39C, "IOCTL_KLDSP_L_CREATEFILE"},
    {0x3A0, "IOCTL_KLDSP_L_CHECK"},
    {0x3A4, "IOCTL_KLDSP_L_GEVENT", kGevent},
    {0x3A8, "IOCTL_KLDSP_L_STOPCH", kStopch},
    {0x3AC, "IOCTL_KLDSP_L_MEDIASCHEDULER"},
    {0x3B0, "IOCTL_KLDSP_L_PLAYF", kPlayf},
    {0x3B4, "IOCTL_KLDSP_L_SETAGCREGS"},
    {0x3B8, "IOCTL_KLDSP_L_STREAM_START"},
    {0x3C0, "IOCTL_KLDSP_L_STREAM_STOP", kStreamStop},
    {0x3C4, "IOCTL_KLDSP_L_STREAM_IN"},
    {0x3C8, "IOCTL_KLDSP_L_STREAM_OUT"},
    {0x3CC, "IOCTL_KLDSP_L_SETFIELD"},
    {0x3D0, "IOCTL_KLDSP_L_SET_FAXPARAM", kFaxParam},
    {0x3D4, "IOCTL_KLDSP_L_GET_FAXPARAM", kFaxParam},
    {0x3D8, "IOCTL_KLDSP_L_PLAY_SBUF"},
    {0x3DC, "IOCTL_KLDSP_L_START_SBUF"},
    {0x3E0, "IOCTL_KLDSP_L_STOP_SBUF"},
    {0x414, "IOCTL_KLDSP_L_STREAM_PAUSE"},
    {0x418, "IOCTL_KLDSP_L_STREAM_RESUME"},
    {0x4A4, "IOCTL_KLDSP_L_READ_PORT_USHORT"},
    {0x4A8, "IOCTL_KLDSP_L_READ_PORT_UCHAR"},
    {0x4AC, "IOCTL_KLDSP_L_WRITE_PORT_USHORT"},
    {0x4B0, "IOCTL_KLDSP_L_WRITE_PORT_UCHAR"},
    {0x4B4, "IOCTL_KLDSP_L_GET_TRACE"},
    {0x4B8, "IOCTL_KLDSP_L_SET_TRACE"},
    {0x4C4, "IOCTL_ZRQL_SENDTONE"},
    {0x4C8, "IOCTL_ZRQL_STOPPLAYTONE"},
    {0x4CC, "IOCTL_ZRQL_TONE_PARAMS"},
    {0x4D0, "IOCTL_ZRQL_CONTROL", kZrqlControl},
    {0x4D8, "IOCTL_KLDSP_L_REC_STREAM_BUF", kBuffer},
    {0x4DC, "IOCTL_KLDSP_L_READ_STREAM_BUF"},
    {0x4E0, "IOCTL_KLDSP_L_PLAY_STREAM_BUF", kBuffer},
    {0x4E4, "IOCTL_KLDSP_L_WRITE_STREAM_BUF"},
};
// clang-format on

constexpr uint32_t kCodeBase = 0x80572000u;

// Scans the table from the top and returns the first match, so a second row with the same function
// would never be reached. For 0x80572018 the upper part equals kCodeBase and the low part is
// 0x018, which gives the HOOK row with kHook.
const IoctlRow* rowOf(uint32_t code) {
  // Compares everything above the low 12 bits, so a code from another range is refused even if its
  // low part is in the table: 0x80573018 masks to 0x80573000 and yields null, not HOOK.
  if ((code & ~0xFFFu) != kCodeBase) return nullptr;
  const uint16_t low = static_cast<uint16_t>(code & 0xFFFu);
  for (const IoctlRow& row : kNames) {
    // The loop variable must stay a reference: the address returned is that of the row in kNames,
    // which outlives the call.
    if (row.function == low) return &row;
  }
  // The base fits but the table has a gap here, as for 0x80572044, which falls between the rows
  // 0x040 and 0x048.
  return nullptr;
}

}  // namespace

// Callers must test for null before they print the result as text.
const char* ioctlName(uint32_t code) {
  const IoctlRow* row = rowOf(code);
  return row ? row->name : nullptr;
}

// An unknown code and a known code without fields both give an empty span, so a caller can loop
// over the result without a test. Only ioctlName tells the two cases apart.
std::span<const DumpField> ioctlDumpFields(uint32_t code) {
  const IoctlRow* row = rowOf(code);
  return row ? row->fields : std::span<const DumpField>{};
}

}  // namespace kldsp
