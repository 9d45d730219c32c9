#include "request_dump.h"

#include <cstddef>
#include <cstring>
#include <string>

#include "fax_requests.h"
#include "ioctl_names.h"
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

void field(const char* text) { logMessage(kLogInfo, "\t", "%s", text); }

// One numeric field, printed with `format`.
void field(const BlockReader& r, const char* format, Field f) {
  if (!r.has(f)) return;
  logMessage(kLogInfo, "\t", format, static_cast<int>(r.value(f)));
}

// The address of the field in the caller's block, as a number.
void addressField(const BlockReader& r, const char* label, Field f) {
  if (!r.has(f.offset, 1)) return;
  logMessage(kLogInfo, "\t", "%s\t%ld", label, r.address(f.offset));
}

void queueEventFields(const BlockReader& r, uint32_t at) {
  logMessage(kLogInfo, "\tKLDSP_EVENT:", "%s", "");
  if (!r.has(at, sizeof(KLDSP_QUEUE_EVENT))) return;
  logMessage(kLogInfo, "\t", "TimeStamp.QuadPart\t%d", 0);
  logMessage(kLogInfo, "\t", "Status\t%d", 0);
  field(r, "EventCode\t%d", within(at, KL_FIELD(KLDSP_QUEUE_EVENT, code)));
  field(r, "SubReason\t%d", within(at, KL_FIELD(KLDSP_QUEUE_EVENT, value)));
  field(r, "Termination\t%d", within(at, KL_FIELD(KLDSP_QUEUE_EVENT, value2)));
  field(r, "Board\t%d", within(at, KL_FIELD(KLDSP_QUEUE_EVENT, board)));
  field(r, "UserEvent\t%d", within(at, KL_FIELD(KLDSP_QUEUE_EVENT, evClass)));
  logMessage(kLogInfo, "\t", "UserData\t%d", 0);
  field(r, "Channel\t%d", within(at, KL_FIELD(KLDSP_QUEUE_EVENT, channel)));
}

void indexEntryFields(const BlockReader& r, uint32_t entry) {
  logMessage(kLogInfo, "\tKL_FINDEX_TABLE:", "%s", "");
  field(r, "PhraseOffset\t%d", within(entry, KL_FIELD(KLDSP_INDEX_ENTRY, PhraseOffset)));
  field(r, "PhraseLength\t%d", within(entry, KL_FIELD(KLDSP_INDEX_ENTRY, PhraseLength)));
  field(r, "hIndexFileHandle\t0x%x", within(entry, KL_FIELD(KLDSP_INDEX_ENTRY, fileHandle)));
}

void fileIndexEntryFields(const BlockReader& r, uint32_t entry) {
  logMessage(kLogInfo, "\tKL_INDEX_TABLE:", "%s", "");
  field(r, "PhraseOffset\t%d", within(entry, KL_FIELD(KLDSP_FILEINDEX_ENTRY, PhraseOffset)));
  field(r, "PhraseLength\t%d", within(entry, KL_FIELD(KLDSP_FILEINDEX_ENTRY, PhraseLength)));
  addressField(r, "FileName", within(entry, KL_FIELD(KLDSP_FILEINDEX_ENTRY, fileName)));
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
    logMessage(kLogInfo, "\t", "phone_number\t%s", text.c_str());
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

}  // namespace

DumpTitle::DumpTitle(const char* title) {
  std::strncpy(text, title ? title : "", sizeof text - 1);
  text[sizeof text - 1] = '\0';
}

void logRequestFields(uint32_t code, const void* block, uint32_t size) {
  if (!logLevelPasses(kLogInfo)) return;
  const BlockReader r(block, size);
  for (const DumpField& d : ioctlDumpFields(code)) {
    const Field f{d.offset, d.width};
    switch (d.kind) {
      case DumpKind::Number:
        field(r, d.format, f);
        break;
      case DumpKind::Address:
        addressField(r, d.format, f);
        break;
      case DumpKind::QueueEvent:
        queueEventFields(r, d.offset);
        break;
      case DumpKind::FaxIoControl:
        if (r.has(f)) faxIoControlFields(r, d.offset);
        break;
      case DumpKind::FaxInfo:
        if (r.has(f)) faxInfoFields(r, d.offset);
        break;
      case DumpKind::IndexEntry:
        if (r.has(f)) indexEntryFields(r, d.offset);
        break;
      case DumpKind::FileIndexEntry:
        if (r.has(f)) fileIndexEntryFields(r, d.offset);
        break;
    }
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
  for (const auto& row : rows) logMessage(kLogInfo, "\t", row.format, static_cast<int>(row.value));
}

}  // namespace kldsp
