// What the text log prints of a request's input block: one row per field,
// listed by control code beside the code's name (ioctl_names.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

namespace kldsp {

enum class DumpKind : uint8_t {
  Number,          // a field of 1, 2 or 4 bytes, printed with `format`
  Address,         // the field's address in the caller's block, labelled `format`
  Zero,            // a line `format` of a field the dump shows as 0
  Text16,          // UTF-16 characters up to a 0 or the field's end, labelled `format`
  Heading,         // a record's heading `format`, a line of its own
  Title,           // a record's heading `format`, printed as the line's title
  QueueEvent,      // a queued event record at `offset` (`width` its size)
  FaxIoControl,    // a KLFAX_IO_CONTROL field
  FaxInfo,         // a KLFAX_INFO field
  IndexEntry,      // the first KLDSP_INDEX_ENTRY at `offset` (`width` its size)
  FileIndexEntry,  // the first KLDSP_FILEINDEX_ENTRY at `offset` (`width` its size)
};

struct DumpField {
  DumpKind kind;
  const char* format;
  uint32_t offset;
  uint32_t width;
};

// A field of a request block.
#define KL_DUMP(kind, format, block, member)                                         \
  ::kldsp::DumpField {                                                               \
    ::kldsp::DumpKind::kind, format, static_cast<uint32_t>(offsetof(block, member)), \
        static_cast<uint32_t>(sizeof(block::member))                                 \
  }
// A line of a dump that no field of the block holds (a heading, a zero).
#define KL_DUMP_LINE(kind, format) \
  ::kldsp::DumpField { ::kldsp::DumpKind::kind, format, 0, 0 }
// A record of a request block, the whole record's size as its width.
#define KL_DUMP_RECORD(kind, block, member, record)                                   \
  ::kldsp::DumpField {                                                                \
    ::kldsp::DumpKind::kind, nullptr, static_cast<uint32_t>(offsetof(block, member)), \
        static_cast<uint32_t>(sizeof(record))                                         \
  }

}  // namespace kldsp
