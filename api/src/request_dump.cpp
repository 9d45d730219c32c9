#include "request_dump.h"

#include <cstddef>
#include <cstring>
#include <string>

#include "fax_requests.h"
#include "kldsp/kldsp.h"
#include "text_log.h"

namespace kldsp {
namespace {

// Where a field lies in its request block.
struct Field {
  uint32_t offset;
  uint32_t width;
};
#define KL_FIELD(block, member) \
  Field { static_cast<uint32_t>(offsetof(block, member)), static_cast<uint32_t>(sizeof(block::member)) }

// A field of a record that lies inside a block at `at`.
constexpr Field within(uint32_t at, Field f) { return Field{at + f.offset, f.width}; }

class BlockReader {
 public:
  BlockReader(const void* block, uint32_t size) : bytes_(static_cast<const uint8_t*>(block)), size_(size) {}

  bool has(uint32_t offset, uint32_t width) const { return bytes_ && offset + width <= size_; }
  bool has(Field f) const { return has(f.offset, f.width); }
  // A field of 1, 2 or 4 bytes (blocks are little-endian).
  uint32_t value(Field f) const {
    uint32_t v = 0;
    for (uint32_t i = f.width; i-- > 0;) v = (v << 8) | bytes_[f.offset + i];
    return v;
  }
  long address(uint32_t offset) const { return static_cast<long>(reinterpret_cast<intptr_t>(bytes_ + offset)); }

 private:
  const uint8_t* bytes_;
  uint32_t size_;
};

void field(const char* text) { LogMessage(kLogInfo, "\t", "%s", text); }

// One numeric field, printed with `format`.
void field(const BlockReader& r, const char* format, Field f) {
  if (!r.has(f)) return;
  LogMessage(kLogInfo, "\t", format, static_cast<int>(r.value(f)));
}

// The address of the field in the caller's block, as a number.
void addressField(const BlockReader& r, const char* label, Field f) {
  if (!r.has(f.offset, 1)) return;
  LogMessage(kLogInfo, "\t", "%s\t%ld", label, r.address(f.offset));
}

void channelField(const BlockReader& r) { field(r, "chan\t%d", KL_FIELD(KLDSP_CHANNEL_REQUEST, channel)); }

void queueEventFields(const BlockReader& r, uint32_t at) {
  LogMessage(kLogInfo, "\tKLDSP_EVENT:", "%s", "");
  if (!r.has(at, sizeof(KLDSP_QUEUE_EVENT))) return;
  LogMessage(kLogInfo, "\t", "TimeStamp.QuadPart\t%d", 0);
  LogMessage(kLogInfo, "\t", "Status\t%d", 0);
  field(r, "EventCode\t%d", within(at, KL_FIELD(KLDSP_QUEUE_EVENT, code)));
  field(r, "SubReason\t%d", within(at, KL_FIELD(KLDSP_QUEUE_EVENT, value)));
  field(r, "Termination\t%d", within(at, KL_FIELD(KLDSP_QUEUE_EVENT, value2)));
  field(r, "Board\t%d", within(at, KL_FIELD(KLDSP_QUEUE_EVENT, board)));
  field(r, "UserEvent\t%d", within(at, KL_FIELD(KLDSP_QUEUE_EVENT, evClass)));
  LogMessage(kLogInfo, "\t", "UserData\t%d", 0);
  field(r, "Channel\t%d", within(at, KL_FIELD(KLDSP_QUEUE_EVENT, channel)));
}

void bufferFields(const BlockReader& r) {
  channelField(r);
  field(r, "bufLen\t%d", KL_FIELD(KLDSP_BUFFER_REQUEST, bufLen));
  field(r, "vformat\t0x%x", KL_FIELD(KLDSP_BUFFER_REQUEST, vformat));
}

void faxIoControlFields(const BlockReader& r, uint32_t at) {
  field("KLFAX_IO_CONTROL :");
  field(r, "fhandle\t0x%x:", within(at, KL_FIELD(KLFAX_IO_CONTROL, fhandle)));
  field(r, "datatype\t0x%x:", within(at, KL_FIELD(KLFAX_IO_CONTROL, datatype)));
  field(r, "length\t0x%x:", within(at, KL_FIELD(KLFAX_IO_CONTROL, length)));
  field(r, "width\t0x%x:", within(at, KL_FIELD(KLFAX_IO_CONTROL, width)));
  field(r, "tresln\t0x%x:", within(at, KL_FIELD(KLFAX_IO_CONTROL, resln)));
  field(r, "encode\t%d:", within(at, KL_FIELD(KLFAX_IO_CONTROL, encode)));
}

void faxInfoFields(const BlockReader& r, uint32_t at) {
  field("KLFAX_INFO :");
  field(r, "channel_number\t%d", within(at, KL_FIELD(KLFAX_INFO, channel_number)));
  field(r, "number_of_pages\t%d", within(at, KL_FIELD(KLFAX_INFO, number_of_pages)));
  field(r, "phone_validity\t%d", within(at, KL_FIELD(KLFAX_INFO, phone_validity)));
  const Field number = within(at, KL_FIELD(KLFAX_INFO, phone_number));
  if (r.has(number)) {
    // UTF-16 characters, not necessarily terminated: printed bounded.
    std::string text;
    for (uint32_t i = 0; i < number.width / 2; ++i) {
      const uint32_t ch = r.value(Field{number.offset + 2 * i, 2});
      if (ch == 0) break;
      text.push_back(ch < 0x80 ? static_cast<char>(ch) : '?');
    }
    LogMessage(kLogInfo, "\t", "phone_number\t%s", text.c_str());
  }
  const struct {
    const char* format;
    Field at;
  } rows[] = {
      {"transmitter_receiver\t%d", KL_FIELD(KLFAX_INFO, transmitter_receiver)},
      {"inbound_outbound\t%d", KL_FIELD(KLFAX_INFO, inbound_outbound)},
      {"automatic_manual\t%d", KL_FIELD(KLFAX_INFO, automatic_manual)},
      {"modem_protocol\t%d", KL_FIELD(KLFAX_INFO, modem_protocol)},
      {"vertical_resolution\t%d", KL_FIELD(KLFAX_INFO, vertical_resolution)},
      {"coding_2d_capability\t%d", KL_FIELD(KLFAX_INFO, coding_2d_capability)},
      {"recording_width\t%d", KL_FIELD(KLFAX_INFO, recording_width)},
      {"recording_length\t%d", KL_FIELD(KLFAX_INFO, recording_length)},
      {"minimum_scan_line_time\t%d", KL_FIELD(KLFAX_INFO, minimum_scan_line_time)},
      {"handshake2400\t%d", KL_FIELD(KLFAX_INFO, handshake2400)},
      {"uncompressed_mode\t%d", KL_FIELD(KLFAX_INFO, uncompressed_mode)},
      {"operator_alert_request\t%d", KL_FIELD(KLFAX_INFO, operator_alert_request)},
  };
  for (const auto& row : rows) field(r, row.format, within(at, row.at));
}

// The board requests all carry the board number first.
static_assert(offsetof(KLDSP_SERIAL_REQUEST, board) == 0 && offsetof(KLDSP_OEM_REQUEST, board) == 0 &&
              offsetof(KLDSP_BOARDINFO_REQUEST, board) == 0 && offsetof(KLDSP_XBOARDINFO_REQUEST, board) == 0);

}  // namespace

DumpTitle::DumpTitle(const char* title) {
  std::strncpy(text, title ? title : "", sizeof text - 1);
  text[sizeof text - 1] = '\0';
}

void logRequestFields(uint32_t code, const void* block, uint32_t size) {
  if (!logLevelPasses(kLogInfo)) return;
  const BlockReader r(block, size);
  switch (code) {
    case IOCTL_KLDSP_L_CHANSTAT:
    case IOCTL_KLDSP_L_CLEAR_DIGITS:
    case IOCTL_KLDSP_L_DIGIT:
    case IOCTL_KLDSP_L_GET_DIGITS:
    case IOCTL_KLDSP_L_GET_CALLRESULT:
    case IOCTL_KLDSP_L_WINK:
    case IOCTL_KLDSP_L_XCPM:
      channelField(r);
      break;
    case IOCTL_KLDSP_L_HOOK:
      channelField(r);
      field(r, "hookState\t%d", KL_FIELD(KLDSP_HOOK_REQUEST, hookState));
      break;
    case IOCTL_KLDSP_L_SET_EVENTS:
      channelField(r);
      field(r, "eventMask\t%d", KL_FIELD(KLDSP_SET_EVENTS_REQUEST, eventMask));
      field(r, "numRingsk\t%d", KL_FIELD(KLDSP_SET_EVENTS_REQUEST, numRings));
      break;
    case IOCTL_KLDSP_L_REC_BUF:
    case IOCTL_KLDSP_L_PLAY_BUF:
    case IOCTL_KLDSP_L_PLAY_GTONE:
    case IOCTL_KLDSP_L_REC_STREAM_BUF:
    case IOCTL_KLDSP_L_PLAY_STREAM_BUF:
      bufferFields(r);
      break;
    case IOCTL_KLDSP_L_EVENT:
      channelField(r);
      field(r, "action\t%d", KL_FIELD(KLDSP_EVENT_REQUEST, action));
      queueEventFields(r, offsetof(KLDSP_EVENT_REQUEST, event));
      break;
    case IOCTL_KLDSP_L_DIGIT_CONTROL:
      channelField(r);
      field(r, "dtmfEnableMask\t%d", KL_FIELD(KLDSP_DIGIT_CONTROL_REQUEST, dtmfEnableMask));
      field(r, "queueControl\t%d", KL_FIELD(KLDSP_DIGIT_CONTROL_REQUEST, queueControl));
      break;
    case IOCTL_KLDSP_L_SET_PAR:
      channelField(r);
      field(r, "id\t%d", KL_FIELD(KLDSP_SET_PAR_REQUEST, id));
      field(r, "value\t%d", KL_FIELD(KLDSP_SET_PAR_REQUEST, value));
      break;
    case IOCTL_KLDSP_L_UTONE_MODE:
      channelField(r);
      field(r, "tone_id\t%d", KL_FIELD(KLDSP_UTONE_MODE_REQUEST, toneId));
      field(r, "mode\t%d", KL_FIELD(KLDSP_UTONE_MODE_REQUEST, mode));
      field(r, "enable\t%d", KL_FIELD(KLDSP_UTONE_MODE_REQUEST, enable));
      break;
    case IOCTL_KLDSP_L_GET_BOARD_SERIAL_NUMBER:
    case IOCTL_KLDSP_L_OEM:
    case IOCTL_KLDSP_L_GET_BOARDINFO:
    case IOCTL_KLDSP_L_XBOARDINFO:
      field(r, "board\t%d", KL_FIELD(KLDSP_BOARDINFO_REQUEST, board));
      break;
    case IOCTL_KLDSP_L_JOIN:
    case IOCTL_KLDSP_L_SPLIT:
      field(r, "channel One\t%d", KL_FIELD(KLDSP_JOIN_REQUEST, channelOne));
      field(r, "channel two\t%d", KL_FIELD(KLDSP_JOIN_REQUEST, channelTwo));
      break;
    case IOCTL_KLDSP_L_STOP_MUX:
      field(r, "Board Number\t%d", KL_FIELD(KLDSP_MUX_BOARD_REQUEST, boardNumber));
      field(r, "Total Boards\t%d", KL_FIELD(KLDSP_MUX_BOARD_REQUEST, totalBoards));
      break;
    case IOCTL_KLDSP_L_SET_NODE:
    case IOCTL_KLDSP_L_RESET_NODE:
      field(r, "Board Number\t%d", KL_FIELD(KLDSP_NODE_REQUEST, boardNumber));
      field(r, "x\t%d", KL_FIELD(KLDSP_NODE_REQUEST, x));
      field(r, "y\t%d", KL_FIELD(KLDSP_NODE_REQUEST, y));
      break;
    case IOCTL_KLDSP_L_XDIAL:
      channelField(r);
      addressField(r, "dialString", KL_FIELD(KLDSP_DIAL_REQUEST, dialString));
      break;
    case IOCTL_KLDSP_L_SET:
      channelField(r);
      field(r, "action\t%d", KL_FIELD(KLDSP_SET_REQUEST, action));
      break;
    case IOCTL_KLDSP_L_MUX:
      field(r, "action\t%d", KL_FIELD(KLDSP_MUX_REQUEST, action));
      field(r, "group\t%d", KL_FIELD(KLDSP_MUX_REQUEST, group));
      break;
    case IOCTL_KLDSP_L_MUX_STATUS:
      field(r, "group\t%d", KL_FIELD(KLDSP_MUX_STATUS_REQUEST, group));
      break;
    case IOCTL_KLDSP_L_PLAY_INDEX:
    case IOCTL_KLDSP_L_PLAY_INDEXHANDLE: {
      channelField(r);
      field(r, "sil\t%d", KL_FIELD(KLDSP_INDEX_REQUEST, sil));
      field(r, "bandwidth\t%d", KL_FIELD(KLDSP_INDEX_REQUEST, bandwidth));
      field(r, "vformat\t0x%x", KL_FIELD(KLDSP_INDEX_REQUEST, vformat));
      field(r, "ProcessId\t\t%d", KL_FIELD(KLDSP_INDEX_REQUEST, ProcessId));
      addressField(r, "fileName\t", KL_FIELD(KLDSP_INDEX_REQUEST, fileName));
      const uint32_t entry = offsetof(KLDSP_INDEX_REQUEST, entries);
      if (r.has(entry, sizeof(KLDSP_INDEX_ENTRY))) {
        LogMessage(kLogInfo, "\tKL_FINDEX_TABLE:", "%s", "");
        field(r, "PhraseOffset\t%d", within(entry, KL_FIELD(KLDSP_INDEX_ENTRY, PhraseOffset)));
        field(r, "PhraseLength\t%d", within(entry, KL_FIELD(KLDSP_INDEX_ENTRY, PhraseLength)));
        field(r, "hIndexFileHandle\t0x%x", within(entry, KL_FIELD(KLDSP_INDEX_ENTRY, fileHandle)));
      }
      break;
    }
    case IOCTL_KLDSP_L_PLAY_FILEINDEX: {
      channelField(r);
      const uint32_t entry = offsetof(KLDSP_FILEINDEX_REQUEST, entries);
      if (r.has(entry, sizeof(KLDSP_FILEINDEX_ENTRY))) {
        LogMessage(kLogInfo, "\tKL_INDEX_TABLE:", "%s", "");
        field(r, "PhraseOffset\t%d", within(entry, KL_FIELD(KLDSP_FILEINDEX_ENTRY, PhraseOffset)));
        field(r, "PhraseLength\t%d", within(entry, KL_FIELD(KLDSP_FILEINDEX_ENTRY, PhraseLength)));
        addressField(r, "FileName", within(entry, KL_FIELD(KLDSP_FILEINDEX_ENTRY, fileName)));
      }
      break;
    }
    case IOCTL_KLDSP_L_SENDFAX:
    case IOCTL_KLDSP_L_RECVFAX:
      channelField(r);
      addressField(r, "fileName", KL_FIELD(KLDSP_FAX_REQUEST, fileName));
      if (r.has(KL_FIELD(KLDSP_FAX_REQUEST, io))) faxIoControlFields(r, offsetof(KLDSP_FAX_REQUEST, io));
      break;
    case IOCTL_KLDSP_L_SET_FAXINFO:
    case IOCTL_KLDSP_L_GET_FAXINFO:
      channelField(r);
      if (r.has(KL_FIELD(KLDSP_FAXINFO_REQUEST, info))) faxInfoFields(r, offsetof(KLDSP_FAXINFO_REQUEST, info));
      break;
    case IOCTL_KLDSP_L_GET_FAXPHASE:
      channelField(r);
      field(r, "request\t0x%x", KL_FIELD(KLDSP_FAXPHASE_REQUEST, request));
      field(r, "value\t0x%x", KL_FIELD(KLDSP_FAXPHASE_REQUEST, value));
      break;
    case IOCTL_KLDSP_L_GEVENT:
      channelField(r);
      field(r, "action\t%d", KL_FIELD(KLDSP_GEVENT_REQUEST, action));
      field(r, "timeout\t%d", KL_FIELD(KLDSP_GEVENT_REQUEST, timeout));
      break;
    case IOCTL_KLDSP_L_PLAYF:
      channelField(r);
      field(r, "fileHandle\t0x%x", KL_FIELD(KLDSP_PLAYF_REQUEST, fileHandle));
      field(r, "vformat\t0x%x", KL_FIELD(KLDSP_PLAYF_REQUEST, vformat));
      // The last word is a number, not a text: printed as one.
      field(r, "ptr\t0x%x", KL_FIELD(KLDSP_PLAYF_REQUEST, reserved));
      break;
    case IOCTL_KLDSP_L_STOPCH:
      channelField(r);
      field(r, "mode\t%d", KL_FIELD(KLDSP_STOPCH_REQUEST, mode));
      break;
    case IOCTL_KLDSP_L_STREAM_STOP:
      channelField(r);
      field(r, "mode\t%d", KL_FIELD(KLDSP_STREAM_REQUEST, length));  // the stop's mode word
      break;
    case IOCTL_KLDSP_L_SET_FAXPARAM:
    case IOCTL_KLDSP_L_GET_FAXPARAM:
      channelField(r);
      field(r, "paramName\t%d", KL_FIELD(KLDSP_FAXPARAM_REQUEST, paramName));
      break;
    case IOCTL_ZRQL_CONTROL:
      channelField(r);
      field(r, "parameter\t%d", KL_FIELD(ZRQL_CONTROL_REQUEST, parameter));
      field(r, "value\t%d", KL_FIELD(ZRQL_CONTROL_REQUEST, value));
      break;
    default:
      break;
  }
}

void logIoControl(const KL_IO_CONTROL& io) {
  if (!logLevelPasses(kLogInfo)) return;
  field("KL_IO_CONTROL:");
  const struct {
    const char* format;
    uint32_t value;
  } rows[] = {
      {"ctrlData\t%d", io.ctrlData},
      {"MaxTime\t%d", io.MaxTime},
      {"MaxBytes\t%d", io.MaxBytes},
      {"MaxSilence\t%d", io.MaxSilence},
      {"MaxNoise\t%d", io.MaxNoise},
      {"CpmMode\t%d", io.CpmMode},
      {"TermMask\t%d", io.TermMask},
      {"MoniMask\t%d", io.MoniMask},
      {"MaxDigits\t%d", io.MaxDigits},
      {"DigitMask\t%d", io.DigitMask},
      {"DigitTime\t%d", io.DigitTime},
      {"StartControl\t0x%X", io.StartControl},
      {"ToneDuration\t%d", io.ToneDuration},
      {"TermControl\t%d", io.TermControl},
      {"FileIndex\t%d", io.FileIndex},
      {"FileType\t0x%X", io.FileType},
      {"Length\t%d", io.Length},
  };
  for (const auto& row : rows) LogMessage(kLogInfo, "\t", row.format, static_cast<int>(row.value));
}

}  // namespace kldsp
