#include "request_dump.h"

#include <cstring>
#include <string>

#include "kldsp/kldsp_ioctl.h"
#include "text_log.h"

namespace kldsp {
namespace {

class BlockReader {
 public:
  BlockReader(const void* block, uint32_t size) : bytes_(static_cast<const uint8_t*>(block)), size_(size) {}

  bool has(uint32_t offset, uint32_t width) const { return bytes_ && offset + width <= size_; }
  uint32_t u8(uint32_t offset) const { return bytes_[offset]; }
  uint32_t u16(uint32_t offset) const { return bytes_[offset] | (uint32_t{bytes_[offset + 1]} << 8); }
  uint32_t u32(uint32_t offset) const { return u16(offset) | (u16(offset + 2) << 16); }
  long address(uint32_t offset) const { return static_cast<long>(reinterpret_cast<intptr_t>(bytes_ + offset)); }
  const uint8_t* at(uint32_t offset) const { return bytes_ + offset; }

 private:
  const uint8_t* bytes_;
  uint32_t size_;
};

void field(const char* text) { LogMessage(kLogInfo, "\t", "%s", text); }

// One numeric field of `width` bytes at `offset`, printed with `format`.
void field(const BlockReader& r, const char* format, uint32_t offset, uint32_t width) {
  if (!r.has(offset, width)) return;
  const uint32_t value = width == 1 ? r.u8(offset) : width == 2 ? r.u16(offset) : r.u32(offset);
  LogMessage(kLogInfo, "\t", format, static_cast<int>(value));
}

void addressField(const BlockReader& r, const char* label, uint32_t offset) {
  if (!r.has(offset, 1)) return;
  LogMessage(kLogInfo, "\t", "%s\t%ld", label, r.address(offset));
}

void channelField(const BlockReader& r) { field(r, "chan\t%d", 0, 2); }

void queueEventFields(const BlockReader& r, uint32_t at) {
  LogMessage(kLogInfo, "\tKLDSP_EVENT:", "%s", "");
  if (!r.has(at, 24)) return;
  LogMessage(kLogInfo, "\t", "TimeStamp.QuadPart\t%d", 0);
  LogMessage(kLogInfo, "\t", "Status\t%d", 0);
  field(r, "EventCode\t%d", at + 10, 2);
  field(r, "SubReason\t%d", at + 12, 2);
  field(r, "Termination\t%d", at + 22, 2);
  field(r, "Board\t%d", at + 20, 2);
  field(r, "UserEvent\t%d", at + 8, 2);
  LogMessage(kLogInfo, "\t", "UserData\t%d", 0);
  field(r, "Channel\t%d", at + 14, 2);
}

void bufferFields(const BlockReader& r) {
  channelField(r);
  field(r, "bufLen\t%d", 100, 4);
  field(r, "vformat\t0x%x", 98, 2);
}

void faxIoControlFields(const BlockReader& r, uint32_t at) {
  field("KLFAX_IO_CONTROL :");
  field(r, "fhandle\t0x%x:", at, 4);
  field(r, "datatype\t0x%x:", at + 4, 4);
  field(r, "length\t0x%x:", at + 8, 4);
  field(r, "width\t0x%x:", at + 12, 4);
  field(r, "tresln\t0x%x:", at + 16, 4);
  field(r, "encode\t%d:", at + 20, 4);
}

void faxInfoFields(const BlockReader& r, uint32_t at) {
  field("KLFAX_INFO :");
  field(r, "channel_number\t%d", at, 2);
  field(r, "number_of_pages\t%d", at + 2, 2);
  field(r, "phone_validity\t%d", at + 4, 2);
  if (r.has(at + 6, 40)) {
    // 20 UTF-16 characters, not necessarily terminated: printed bounded.
    std::string number;
    for (uint32_t i = 0; i < 20; ++i) {
      const uint32_t ch = r.u16(at + 6 + 2 * i);
      if (ch == 0) break;
      number.push_back(ch < 0x80 ? static_cast<char>(ch) : '?');
    }
    LogMessage(kLogInfo, "\t", "phone_number\t%s", number.c_str());
  }
  static constexpr const char* kLabels[] = {
      "transmitter_receiver\t%d", "inbound_outbound\t%d",       "automatic_manual\t%d",
      "modem_protocol\t%d",       "vertical_resolution\t%d",    "coding_2d_capability\t%d",
      "recording_width\t%d",      "recording_length\t%d",       "minimum_scan_line_time\t%d",
      "handshake2400\t%d",        "uncompressed_mode\t%d",      "operator_alert_request\t%d"};
  for (uint32_t i = 0; i < 12; ++i) field(r, kLabels[i], at + 46 + 2 * i, 2);
}

}  // namespace

DumpTitle::DumpTitle(const char* title) {
  std::strncpy(text, title ? title : "", sizeof text - 1);
  text[sizeof text - 1] = '\0';
}

void logRequestFields(uint32_t code, const void* block, uint32_t size) {
  if (!logLevelPasses(kLogInfo)) return;
  const BlockReader r(block, size);
  switch (code) {
    case IOCTL_KLDSP_L_CHANSTAT: case IOCTL_KLDSP_L_CLEAR_DIGITS: case IOCTL_KLDSP_L_DIGIT: case IOCTL_KLDSP_L_GET_DIGITS:
    case IOCTL_KLDSP_L_GET_CALLRESULT: case IOCTL_KLDSP_L_WINK: case IOCTL_KLDSP_L_XCPM:
      channelField(r);
      break;
    case IOCTL_KLDSP_L_HOOK:
      channelField(r);
      field(r, "hookState\t%d", 2, 2);
      break;
    case IOCTL_KLDSP_L_SET_EVENTS:
      channelField(r);
      field(r, "eventMask\t%d", 2, 2);
      field(r, "numRingsk\t%d", 4, 2);
      break;
    case IOCTL_KLDSP_L_REC_BUF: case IOCTL_KLDSP_L_PLAY_BUF: case IOCTL_KLDSP_L_PLAY_GTONE: case IOCTL_KLDSP_L_REC_STREAM_BUF: case IOCTL_KLDSP_L_PLAY_STREAM_BUF:
      bufferFields(r);
      break;
    case IOCTL_KLDSP_L_EVENT:
      channelField(r);
      field(r, "action\t%d", 2, 2);
      queueEventFields(r, 4);
      break;
    case IOCTL_KLDSP_L_DIGIT_CONTROL:
      channelField(r);
      field(r, "dtmfEnableMask\t%d", 2, 1);
      field(r, "queueControl\t%d", 4, 2);
      break;
    case IOCTL_KLDSP_L_SET_PAR:
      channelField(r);
      field(r, "id\t%d", 2, 2);
      field(r, "value\t%d", 4, 2);
      break;
    case IOCTL_KLDSP_L_UTONE_MODE:
      channelField(r);
      field(r, "tone_id\t%d", 2, 2);
      field(r, "mode\t%d", 4, 1);
      field(r, "enable\t%d", 5, 1);
      break;
    case IOCTL_KLDSP_L_GET_BOARD_SERIAL_NUMBER: case IOCTL_KLDSP_L_OEM: case IOCTL_KLDSP_L_GET_BOARDINFO: case IOCTL_KLDSP_L_XBOARDINFO:
      field(r, "board\t%d", 0, 2);
      break;
    case IOCTL_KLDSP_L_JOIN: case IOCTL_KLDSP_L_SPLIT:
      field(r, "channel One\t%d", 0, 2);
      field(r, "channel two\t%d", 2, 2);
      break;
    case IOCTL_KLDSP_L_STOP_MUX:
      field(r, "Board Number\t%d", 1, 1);
      field(r, "Total Boards\t%d", 0, 1);
      break;
    case IOCTL_KLDSP_L_SET_NODE: case IOCTL_KLDSP_L_RESET_NODE:
      field(r, "Board Number\t%d", 0, 2);
      field(r, "x\t%d", 2, 2);
      field(r, "y\t%d", 4, 2);
      break;
    case IOCTL_KLDSP_L_XDIAL:
      channelField(r);
      addressField(r, "dialString", 2);
      break;
    case IOCTL_KLDSP_L_SET:
      channelField(r);
      field(r, "action\t%d", 2, 2);
      break;
    case IOCTL_KLDSP_L_MUX:
      field(r, "action\t%d", 0, 2);
      field(r, "group\t%d", 2, 2);
      break;
    case IOCTL_KLDSP_L_MUX_STATUS:
      field(r, "group\t%d", 0, 2);
      break;
    case IOCTL_KLDSP_L_PLAY_INDEX: case IOCTL_KLDSP_L_PLAY_INDEXHANDLE:
      channelField(r);
      field(r, "sil\t%d", 2, 2);
      field(r, "bandwidth\t%d", 4, 2);
      field(r, "vformat\t0x%x", 6, 2);
      field(r, "ProcessId\t\t%d", 8, 4);
      addressField(r, "fileName\t", 12);
      if (r.has(620, 12)) {
        LogMessage(kLogInfo, "\tKL_FINDEX_TABLE:", "%s", "");
        field(r, "PhraseOffset\t%d", 620, 4);
        field(r, "PhraseLength\t%d", 624, 4);
        field(r, "hIndexFileHandle\t0x%x", 628, 4);
      }
      break;
    case IOCTL_KLDSP_L_PLAY_FILEINDEX:
      channelField(r);
      if (r.has(100, 520)) {
        LogMessage(kLogInfo, "\tKL_INDEX_TABLE:", "%s", "");
        field(r, "PhraseOffset\t%d", 612, 4);
        field(r, "PhraseLength\t%d", 616, 4);
        addressField(r, "FileName", 100);
      }
      break;
    case IOCTL_KLDSP_L_SENDFAX: case IOCTL_KLDSP_L_RECVFAX:
      channelField(r);
      addressField(r, "fileName", 2);
      if (r.has(514, 44)) faxIoControlFields(r, 514);
      break;
    case IOCTL_KLDSP_L_SET_FAXINFO: case IOCTL_KLDSP_L_GET_FAXINFO:
      channelField(r);
      if (r.has(2, 70)) faxInfoFields(r, 2);
      break;
    case IOCTL_KLDSP_L_GET_FAXPHASE:
      channelField(r);
      field(r, "request\t0x%x", 2, 2);
      field(r, "value\t0x%x", 4, 2);
      break;
    case IOCTL_KLDSP_L_GEVENT:
      channelField(r);
      field(r, "action\t%d", 2, 2);
      field(r, "timeout\t%d", 4, 4);
      break;
    case IOCTL_KLDSP_L_PLAYF:
      channelField(r);
      field(r, "fileHandle\t0x%x", 2, 4);
      field(r, "vformat\t0x%x", 6, 2);
      // The last word is a number, not a text: printed as one.
      field(r, "ptr\t0x%x", 104, 4);
      break;
    case IOCTL_KLDSP_L_STOPCH:
      channelField(r);
      field(r, "mode\t%d", 2, 2);
      break;
    case IOCTL_KLDSP_L_STREAM_STOP:
      channelField(r);
      field(r, "mode\t%d", 2, 1);
      break;
    case IOCTL_KLDSP_L_SET_FAXPARAM: case IOCTL_KLDSP_L_GET_FAXPARAM:
      channelField(r);
      field(r, "paramName\t%d", 2, 2);
      break;
    case IOCTL_ZRQL_CONTROL:
      channelField(r);
      field(r, "parameter\t%d", 2, 2);
      field(r, "value\t%d", 4, 2);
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
      {"ctrlData\t%d", io.ctrlData},         {"MaxTime\t%d", io.MaxTime},
      {"MaxBytes\t%d", io.MaxBytes},         {"MaxSilence\t%d", io.MaxSilence},
      {"MaxNoise\t%d", io.MaxNoise},         {"CpmMode\t%d", io.CpmMode},
      {"TermMask\t%d", io.TermMask},         {"MoniMask\t%d", io.MoniMask},
      {"MaxDigits\t%d", io.MaxDigits},       {"DigitMask\t%d", io.DigitMask},
      {"DigitTime\t%d", io.DigitTime},       {"StartControl\t0x%X", io.StartControl},
      {"ToneDuration\t%d", io.ToneDuration}, {"TermControl\t%d", io.TermControl},
      {"FileIndex\t%d", io.FileIndex},       {"FileType\t0x%X", io.FileType},
      {"Length\t%d", io.Length},
  };
  for (const auto& row : rows) LogMessage(kLogInfo, "\t", row.format, static_cast<int>(row.value));
}

}  // namespace kldsp
