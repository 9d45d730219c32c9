/*
 * Turns a driver request's input block into text log lines, driven by tables and not by code for
 * each request. The control code selects a list of rows, each giving a kind, a format or label, an
 * offset and a width, and dumpRows walks that list over a bounds-checked view of the block. A row
 * that stands for a nested record leads to a second table, whose offsets count from the start of
 * the record. Fields that do not fit in the block are left out, so a short block gives a shorter
 * dump and no error. The media control record is typed and complete, so it is logged straight from
 * its members.
 */
#include "request_dump.h"

#include <cstddef>
#include <cstring>
#include <span>
#include <string>

#include "fax_requests.h"
#include "ioctl_names.h"
#include "kldsp/kldsp.h"
#include "request_fields.h"
#include "text_log.h"

namespace kldsp {
namespace {

// Where a field lies in its request block.
struct Field {
  uint32_t offset;
  uint32_t width;
};

// A view of the caller's block that neither copies nor owns it, so the block must outlive the
// reader. Only has() knows the bounds: value() and address() do not check, and callers must ask
// has() first.
class BlockReader {
 public:
  BlockReader(const void* block, uint32_t size) : bytes_(static_cast<const uint8_t*>(block)), size_(size) {}

  // A null block has no fields at all. The end is inclusive: offset 4 with width 2 fits a block of
  // 6 bytes but not one of 5.
  bool has(uint32_t offset, uint32_t width) const { return bytes_ && offset + width <= size_; }
  bool has(Field f) const { return has(f.offset, f.width); }
  // A field of 1, 2 or 4 bytes (blocks are little-endian).
  uint32_t value(Field f) const {
    uint32_t v = 0;
    // Runs from the highest byte down so that each shift makes room for the next lower one: bytes
    // 34 12 give 0x12 and then 0x1234. Assembling bytes also avoids any alignment demand on the
    // block.
    for (uint32_t i = f.width; i-- > 0;) v = (v << 8) | bytes_[f.offset + i];
    return v;
  }
  long address(uint32_t offset) const { return static_cast<long>(reinterpret_cast<intptr_t>(bytes_ + offset)); }

 private:
  const uint8_t* bytes_;
  uint32_t size_;
};

// The text goes through "%s", so a percent sign in it is printed and not taken as a conversion.
void field(const char* text) { logMessage(kLogInfo, "\t", "%s", text); }

// One numeric field, printed with `format`.
void field(const BlockReader& r, const char* format, Field f) {
  if (!r.has(f)) return;
  // Narrow fields are zero-extended before the cast: a 2-byte 0xFFFF prints as 65535 with %d,
  // while a 4-byte 0xFFFFFFFF prints as -1.
  logMessage(kLogInfo, "\t", format, static_cast<int>(r.value(f)));
}

// The address of the field in the caller's block, as a number.
void addressField(const BlockReader& r, const char* label, Field f) {
  // Nothing is read from the field, so it is enough that its first byte lies in the block.
  if (!r.has(f.offset, 1)) return;
  logMessage(kLogInfo, "\t", "%s\t%ld", label, r.address(f.offset));
}

// UTF-16 characters, not necessarily terminated: printed bounded.
void textField(const BlockReader& r, const char* label, Field f) {
  if (!r.has(f)) return;
  std::string text;
  for (uint32_t i = 0; i < f.width / 2; ++i) {
    const uint32_t ch = r.value(Field{f.offset + 2 * i, 2});
    if (ch == 0) break;
    // Keeps the log line ASCII: each UTF-16 unit from 0x80 up becomes one '?', so a surrogate pair
    // shows as two.
    text.push_back(ch < 0x80 ? static_cast<char>(ch) : '?');
  }
  logMessage(kLogInfo, "\t", "%s\t%s", label, text.c_str());
}

// The records inside request blocks, their rows placed within the record.
constexpr DumpField kQueueEventRows[] = {
    KL_DUMP_LINE(Zero, "TimeStamp.QuadPart\t%d"),
    KL_DUMP_LINE(Zero, "Status\t%d"),
    KL_DUMP(Number, "EventCode\t%d", KLDSP_QUEUE_EVENT, code),
    KL_DUMP(Number, "SubReason\t%d", KLDSP_QUEUE_EVENT, value),
    KL_DUMP(Number, "Termination\t%d", KLDSP_QUEUE_EVENT, value2),
    KL_DUMP(Number, "Board\t%d", KLDSP_QUEUE_EVENT, board),
    KL_DUMP(Number, "UserEvent\t%d", KLDSP_QUEUE_EVENT, evClass),
    KL_DUMP_LINE(Zero, "UserData\t%d"),
    KL_DUMP(Number, "Channel\t%d", KLDSP_QUEUE_EVENT, channel),
};
// Offsets in the record tables count from the record and not from the block; dumpRows adds the
// record's position.
constexpr DumpField kIndexEntryRows[] = {
    KL_DUMP(Number, "PhraseOffset\t%d", KLDSP_INDEX_ENTRY, PhraseOffset),
    KL_DUMP(Number, "PhraseLength\t%d", KLDSP_INDEX_ENTRY, PhraseLength),
    KL_DUMP(Number, "hIndexFileHandle\t0x%x", KLDSP_INDEX_ENTRY, fileHandle),
};
constexpr DumpField kFileIndexEntryRows[] = {
    KL_DUMP(Number, "PhraseOffset\t%d", KLDSP_FILEINDEX_ENTRY, PhraseOffset),
    KL_DUMP(Number, "PhraseLength\t%d", KLDSP_FILEINDEX_ENTRY, PhraseLength),
    KL_DUMP(Address, "FileName", KLDSP_FILEINDEX_ENTRY, fileName),
};
constexpr DumpField kFaxIoControlRows[] = {
    KL_DUMP(Number, "fhandle\t0x%x:", KLFAX_IO_CONTROL, fhandle),
    KL_DUMP(Number, "datatype\t0x%x:", KLFAX_IO_CONTROL, datatype),
    KL_DUMP(Number, "length\t0x%x:", KLFAX_IO_CONTROL, length),
    KL_DUMP(Number, "width\t0x%x:", KLFAX_IO_CONTROL, width),
    KL_DUMP(Number, "tresln\t0x%x:", KLFAX_IO_CONTROL, resln),
    KL_DUMP(Number, "encode\t%d:", KLFAX_IO_CONTROL, encode),
};
constexpr DumpField kFaxInfoRows[] = {
    KL_DUMP(Number, "channel_number\t%d", KLFAX_INFO, channel_number),
    KL_DUMP(Number, "number_of_pages\t%d", KLFAX_INFO, number_of_pages),
    KL_DUMP(Number, "phone_validity\t%d", KLFAX_INFO, phone_validity),
    KL_DUMP(Text16, "phone_number", KLFAX_INFO, phone_number),
    KL_DUMP(Number, "transmitter_receiver\t%d", KLFAX_INFO, transmitter_receiver),
    KL_DUMP(Number, "inbound_outbound\t%d", KLFAX_INFO, inbound_outbound),
    KL_DUMP(Number, "automatic_manual\t%d", KLFAX_INFO, automatic_manual),
    KL_DUMP(Number, "modem_protocol\t%d", KLFAX_INFO, modem_protocol),
    KL_DUMP(Number, "vertical_resolution\t%d", KLFAX_INFO, vertical_resolution),
    KL_DUMP(Number, "coding_2d_capability\t%d", KLFAX_INFO, coding_2d_capability),
    KL_DUMP(Number, "recording_width\t%d", KLFAX_INFO, recording_width),
    KL_DUMP(Number, "recording_length\t%d", KLFAX_INFO, recording_length),
    KL_DUMP(Number, "minimum_scan_line_time\t%d", KLFAX_INFO, minimum_scan_line_time),
    KL_DUMP(Number, "handshake2400\t%d", KLFAX_INFO, handshake2400),
    KL_DUMP(Number, "uncompressed_mode\t%d", KLFAX_INFO, uncompressed_mode),
    KL_DUMP(Number, "operator_alert_request\t%d", KLFAX_INFO, operator_alert_request),
};

// A record's dump: its heading, then its rows, all only when the whole record
// lies in the block; the event record's heading shows even when it does not.
struct DumpRecord {
  // The heading is a row like the others, so it can be printed by dumpRows itself.
  DumpField heading;
  bool headingAlways;
  std::span<const DumpField> rows;
};

// Returns null for a kind that is a plain row, which is how dumpRows tells the two apart. The
// descriptions are static, so the pointers stay valid after the return.
const DumpRecord* recordOf(DumpKind kind) {
  static const DumpRecord kQueueEvent{KL_DUMP_LINE(Title, "\tKLDSP_EVENT:"), true, kQueueEventRows};
  static const DumpRecord kIndexEntry{KL_DUMP_LINE(Title, "\tKL_FINDEX_TABLE:"), false, kIndexEntryRows};
  static const DumpRecord kFileIndexEntry{KL_DUMP_LINE(Title, "\tKL_INDEX_TABLE:"), false, kFileIndexEntryRows};
  static const DumpRecord kFaxIoControl{KL_DUMP_LINE(Heading, "KLFAX_IO_CONTROL :"), false, kFaxIoControlRows};
  static const DumpRecord kFaxInfo{KL_DUMP_LINE(Heading, "KLFAX_INFO :"), false, kFaxInfoRows};
  switch (kind) {
    case DumpKind::QueueEvent:
      return &kQueueEvent;
    case DumpKind::IndexEntry:
      return &kIndexEntry;
    case DumpKind::FileIndexEntry:
      return &kFileIndexEntry;
    case DumpKind::FaxIoControl:
      return &kFaxIoControl;
    case DumpKind::FaxInfo:
      return &kFaxInfo;
    default:
      return nullptr;
  }
}

// The rows of a block, or of a record in it at `at`.
void dumpRows(const BlockReader& r, uint32_t at, std::span<const DumpField> rows) {
  for (const DumpField& d : rows) {
    // For a record at 16, a row with offset 4 is read at 20. At the top level `at` is 0 and the
    // offset is used as it stands.
    const Field f{at + d.offset, d.width};
    // The recursion ends after one level, since the record tables hold only plain kinds. A record
    // kind added to one of them must not lead back to its own table.
    if (const DumpRecord* record = recordOf(d.kind)) {
      const bool inside = r.has(f);
      if (!inside && !record->headingAlways) continue;
      // Heading and title rows do not use their position, so 0 serves for them even when the
      // record itself lies outside the block.
      dumpRows(r, 0, std::span<const DumpField>(&record->heading, 1));
      if (inside) dumpRows(r, f.offset, record->rows);
      continue;
    }
    switch (d.kind) {
      case DumpKind::Number:
        field(r, d.format, f);
        break;
      case DumpKind::Address:
        addressField(r, d.format, f);
        break;
      case DumpKind::Zero:
        // Reads nothing from the block, so at the top level this line appears however short the
        // block is.
        logMessage(kLogInfo, "\t", d.format, 0);
        break;
      case DumpKind::Text16:
        textField(r, d.format, f);
        break;
      case DumpKind::Heading:
        field(d.format);
        break;
      case DumpKind::Title:
        logMessage(kLogInfo, d.format, "%s", "");
        break;
      default:
        break;
    }
  }
}

}  // namespace

DumpTitle::DumpTitle(const char* title) {
  // strncpy must not be given null, and it writes no terminator when the source fills the count.
  // The last byte is therefore set by hand: a title of 25 characters keeps its first 19.
  std::strncpy(text, title ? title : "", sizeof text - 1);
  text[sizeof text - 1] = '\0';
}

void logRequestFields(uint32_t code, const void* block, uint32_t size) {
  // The level is tested before any work, so a dump costs almost nothing when INFO lines are not
  // wanted.
  if (!logLevelPasses(kLogInfo)) return;
  dumpRows(BlockReader(block, size), 0, ioctlDumpFields(code));
}

void logIoControl(const KL_IO_CONTROL& io) {
  if (!logLevelPasses(kLogInfo)) return;
  field("KL_IO_CONTROL:");
  // Holding every value as uint32_t lets one loop print members of different widths. Brace
  // initialization refuses a narrowing conversion, so a wider member would fail to compile and not
  // be cut short.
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
