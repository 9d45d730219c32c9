// The request-input dump: each field is read from its own place in the block.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fax_requests.h"
#include "kldsp/kldsp.h"
#include "log_fixture.h"
#include "request_dump.h"

namespace {

using namespace kldsp;

// Copies the block byte for byte, padding included, so T has to be trivially copyable. The vector
// is exactly sizeof(T) long, and that length is what the cases later hand to the dump as the block
// size.
template <typename T>
std::vector<uint8_t> bytesOf(const T& block) {
  std::vector<uint8_t> bytes(sizeof block);
  std::memcpy(bytes.data(), &block, sizeof block);
  return bytes;
}

// The field lines of the dump, without their time stamps.
std::vector<std::string> fieldLines(const std::string& log) {
  std::vector<std::string> lines;
  // The mark takes in the tab and the indent after the level, so a heading that follows the tab
  // directly, such as "\tKLDSP_EVENT:  ", is skipped. That is why the user event case below lists
  // rows but no heading.
  const std::string mark = "INFO   -\t              ";
  for (size_t at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1)) {
    const size_t from = at + mark.size();
    const size_t end = log.find('\n', from);
    // A last line without a newline gives npos for the end, and the rest of the log is then taken
    // as it is.
    lines.push_back(log.substr(from, end == std::string::npos ? std::string::npos : end - from));
  }
  return lines;
}

// Every field of a block holds a value of its own, so a field read from a
// neighbour's bytes shows.
TEST_F(LogFileTest, RequestFieldsComeFromTheirOwnPlaces) {
  // Only the third switch is on, the one that lets the INFO lines through which fieldLines() looks
  // for.
  setLogSwitches({false, false, true});
  struct Case {
    const char* name;
    uint32_t code;
    std::vector<uint8_t> block;
    std::vector<std::string> lines;
  };
  // The expected "mode" row is 1, which is the length member. A dump that took the direction
  // member instead would print 7.
  KLDSP_STREAM_REQUEST stop{};
  stop.channel = 2;
  stop.direction = 7;
  stop.length = 1;
  KLDSP_STOPCH_REQUEST stopch{3, 9};
  KLDSP_HOOK_REQUEST hook{};
  hook.channel = 4;
  hook.hookState = 1;
  KLDSP_SET_EVENTS_REQUEST events{5, 48, 3};
  // The third value, 0x55, belongs to neither expected row. It would show as 85 if queueControl
  // were read from the bytes next to its own, where 2 is stored.
  KLDSP_DIGIT_CONTROL_REQUEST digits{6, 1, 0x55, 2};
  KLDSP_UTONE_MODE_REQUEST utone{7, 2, 5, 1};
  // The total comes first in the block and the board number second, while the dump prints them the
  // other way round: "Board Number" 1, then "Total Boards" 2.
  KLDSP_MUX_BOARD_REQUEST mux{2, 1};
  KLDSP_GEVENT_REQUEST gevent{};
  gevent.channel = 1;
  gevent.action = 4;
  // 70000 does not fit in 16 bits. A dump that read just the low word would print 4464 (70000 -
  // 65536).
  gevent.timeout = 70000;
  KLDSP_EVENT_REQUEST event{};
  event.channel = 2;
  event.action = 2;
  // The record's members appear under other labels: evClass 240 as UserEvent, code 40 as
  // EventCode, value 0x31 as SubReason 49 and value2 11 as Termination. The record has a channel
  // of its own, 3, apart from the request's channel 2. Members left at zero must still give their
  // rows.
  event.event.evClass = 240;
  event.event.code = 40;
  event.event.value = 0x31;
  event.event.channel = 3;
  event.event.board = 1;
  event.event.value2 = 11;
  KLDSP_BUFFER_REQUEST buffer{};
  buffer.channel = 1;
  buffer.vformat = 0x20;
  buffer.bufLen = 4000;
  KLDSP_PLAYF_REQUEST playf{};
  playf.channel = 1;
  playf.fileHandle = 0x1c;
  playf.vformat = 0x10;
  // The reserved member is what the dump prints as "ptr", in hexadecimal like the handle and the
  // format.
  playf.reserved = 0xabc;
  KLDSP_FAXPHASE_REQUEST phase{1, 0xa, 0};
  // bytesOf() copies each struct here, so the members must be filled in before this table is
  // built.
  const Case cases[] = {
      {"stream stop: the mode word, not the channel", IOCTL_KLDSP_L_STREAM_STOP, bytesOf(stop), {"chan\t2", "mode\t1"}},
      {"channel stop", IOCTL_KLDSP_L_STOPCH, bytesOf(stopch), {"chan\t3", "mode\t9"}},
      {"hook", IOCTL_KLDSP_L_HOOK, bytesOf(hook), {"chan\t4", "hookState\t1"}},
      {"event mask", IOCTL_KLDSP_L_SET_EVENTS, bytesOf(events), {"chan\t5", "eventMask\t48", "numRingsk\t3"}},
      {"digit control: a byte and a word",
       IOCTL_KLDSP_L_DIGIT_CONTROL,
       bytesOf(digits),
       {"chan\t6", "dtmfEnableMask\t1", "queueControl\t2"}},
      {"user tone mode", IOCTL_KLDSP_L_UTONE_MODE, bytesOf(utone), {"chan\t7", "tone_id\t2", "mode\t5", "enable\t1"}},
      {"switch stop: board number after the total",
       IOCTL_KLDSP_L_STOP_MUX,
       bytesOf(mux),
       {"Board Number\t1", "Total Boards\t2"}},
      {"global event", IOCTL_KLDSP_L_GEVENT, bytesOf(gevent), {"chan\t1", "action\t4", "timeout\t70000"}},
      {"user event record",
       IOCTL_KLDSP_L_EVENT,
       bytesOf(event),
       {"chan\t2", "action\t2", "TimeStamp.QuadPart\t0", "Status\t0", "EventCode\t40", "SubReason\t49",
        "Termination\t11", "Board\t1", "UserEvent\t240", "UserData\t0", "Channel\t3"}},
      {"buffer", IOCTL_KLDSP_L_PLAY_BUF, bytesOf(buffer), {"chan\t1", "bufLen\t4000", "vformat\t0x20"}},
      {"play by handle",
       IOCTL_KLDSP_L_PLAYF,
       bytesOf(playf),
       {"chan\t1", "fileHandle\t0x1c", "vformat\t0x10", "ptr\t0xabc"}},
      {"fax status", IOCTL_KLDSP_L_GET_FAXPHASE, bytesOf(phase), {"chan\t1", "request\t0xa", "value\t0x0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The log is deleted before each case so that readLog() returns the lines of this case alone.
    // On the first pass the file may not exist yet, which remove() reports by returning false, not
    // by throwing.
    std::filesystem::remove(logPath_);
    logRequestFields(c.code, c.block.data(), uint32_t(c.block.size()));
    // Whole lists are compared, so a missing, extra or reordered row fails as well as a wrong
    // value.
    EXPECT_EQ(fieldLines(readLog()), c.lines);
  }
}

// Every line of the dump from its level on: records show their headings.
std::vector<std::string> infoLines(const std::string& log) {
  std::vector<std::string> lines;
  // This mark stops before the tab, so the text kept starts with the tab itself. Headings with and
  // without the indent can then be told apart, which fieldLines() cannot do.
  const std::string mark = "INFO   -";
  for (size_t at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1)) {
    const size_t end = log.find('\n', at);
    lines.push_back(
        log.substr(at + mark.size(), end == std::string::npos ? std::string::npos : end - at - mark.size()));
  }
  return lines;
}

// An address row: where the field lies in the block the case logs (filled
// in by the case's loop).
std::string addressLine(const char* label, size_t offset) {
  // The address is unknown while the table is being built, because the block is copied into its
  // case. "@" and the decimal offset hold the place until withAddress() fills it in.
  return std::string("\t              ") + label + "\t@" + std::to_string(offset);
}

// Turns the "@offset" mark into the decimal address of that byte in the block. For a row ending in
// "@16" the text before "@" is kept and the value of block.data() + 16 is appended.
std::string withAddress(const std::string& line, const std::vector<uint8_t>& block) {
  const size_t at = line.find('@');
  // Rows without a mark pass through unchanged, so no ordinary expected text may contain "@".
  if (at == std::string::npos) return line;
  const size_t offset = std::stoul(line.substr(at + 1));
  return line.substr(0, at) + std::to_string(reinterpret_cast<intptr_t>(block.data() + offset));
}

// The records inside request blocks: a heading, then their rows, only when
// the record lies in the block (the event record's heading shows anyway).
TEST_F(LogFileTest, RecordsShowTheirHeadingsAndRows) {
  setLogSwitches({false, false, true});
  const std::string row = "\t              ";
  KLDSP_FAX_REQUEST fax{};
  fax.channel = 1;
  fax.io.fhandle = 0x10;
  fax.io.datatype = 1;
  fax.io.length = 2;
  fax.io.width = 3;
  fax.io.resln = 2;
  // encode is printed in plain decimal as "7:", while the other numbers of this record carry a 0x
  // prefix.
  fax.io.encode = 7;
  KLDSP_FAXINFO_REQUEST info{};
  info.channel = 2;
  info.info.channel_number = 3;
  info.info.number_of_pages = 4;
  info.info.phone_validity = 1;
  // The number is stored in 16-bit characters. sizeof counts the terminator too, so five units,
  // ten bytes, are copied, and the dump must print them as the plain text 5551.
  const char16_t number[] = u"5551";
  std::memcpy(info.info.phone_number, number, sizeof number);
  info.info.transmitter_receiver = 5;
  // This is the record's last expected row. A nonzero value after a run of zero rows shows that
  // the dump is still reading the right place at the end.
  info.info.operator_alert_request = 9;
  // The block is a header followed by one entry. The header stays zero, so its rows (chan, sil,
  // bandwidth and so on) are expected as 0 and the entry's values stand out.
  std::vector<uint8_t> index(KLDSP_INDEX_HEADER + sizeof(KLDSP_INDEX_ENTRY), 0);
  KLDSP_INDEX_ENTRY entry{};
  entry.PhraseOffset = 100;
  entry.PhraseLength = 200;
  entry.fileHandle = 0x2c;
  std::memcpy(index.data() + KLDSP_INDEX_HEADER, &entry, sizeof entry);
  // The named entry has a header size of its own. Its FileName address is therefore the header
  // size plus the member's offset inside the entry.
  std::vector<uint8_t> fileIndex(KLDSP_FILEINDEX_HEADER + sizeof(KLDSP_FILEINDEX_ENTRY), 0);
  KLDSP_FILEINDEX_ENTRY named{};
  named.PhraseOffset = 300;
  named.PhraseLength = 400;
  std::memcpy(fileIndex.data() + KLDSP_FILEINDEX_HEADER, &named, sizeof named);
  KLDSP_EVENT_REQUEST event{};
  event.channel = 2;
  std::vector<uint8_t> shortEvent = bytesOf(event);
  // Ten bytes still hold the channel and the action but not the whole event record, so the heading
  // is expected with no rows under it.
  shortEvent.resize(10);
  std::vector<uint8_t> shortInfo = bytesOf(info);
  // At 40 bytes the channel is present but the fax record is incomplete. Here the heading has to
  // be missing too, unlike for the event record.
  shortInfo.resize(40);
  struct Case {
    const char* name;
    uint32_t code;
    std::vector<uint8_t> block;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"fax io control",
       IOCTL_KLDSP_L_SENDFAX,
       bytesOf(fax),
       {row + "chan\t1", addressLine("fileName", offsetof(KLDSP_FAX_REQUEST, fileName)),
        row + "KLFAX_IO_CONTROL :", row + "fhandle\t0x10:", row + "datatype\t0x1:", row + "length\t0x2:",
        row + "width\t0x3:", row + "tresln\t0x2:", row + "encode\t7:"}},
      {"fax information",
       IOCTL_KLDSP_L_SET_FAXINFO,
       bytesOf(info),
       {row + "chan\t2", row + "KLFAX_INFO :", row + "channel_number\t3", row + "number_of_pages\t4",
        row + "phone_validity\t1", row + "phone_number\t5551", row + "transmitter_receiver\t5",
        row + "inbound_outbound\t0", row + "automatic_manual\t0", row + "modem_protocol\t0",
        row + "vertical_resolution\t0", row + "coding_2d_capability\t0", row + "recording_width\t0",
        row + "recording_length\t0", row + "minimum_scan_line_time\t0", row + "handshake2400\t0",
        row + "uncompressed_mode\t0", row + "operator_alert_request\t9"}},
      {"index entry",
       IOCTL_KLDSP_L_PLAY_INDEX,
       index,
       {row + "chan\t0", row + "sil\t0", row + "bandwidth\t0", row + "vformat\t0x0", row + "ProcessId\t\t0",
        addressLine("fileName\t", offsetof(KLDSP_INDEX_REQUEST, fileName)),
        "\tKL_FINDEX_TABLE:", row + "PhraseOffset\t100", row + "PhraseLength\t200", row + "hIndexFileHandle\t0x2c"}},
      {"file index entry",
       IOCTL_KLDSP_L_PLAY_FILEINDEX,
       fileIndex,
       {row + "chan\t0", "\tKL_INDEX_TABLE:", row + "PhraseOffset\t300", row + "PhraseLength\t400",
        addressLine("FileName", KLDSP_FILEINDEX_HEADER + offsetof(KLDSP_FILEINDEX_ENTRY, fileName))}},
      {"event record cut short: its heading alone",
       IOCTL_KLDSP_L_EVENT,
       shortEvent,
       {row + "chan\t2", row + "action\t0", "\tKLDSP_EVENT:  "}},
      {"fax information cut short: nothing of it", IOCTL_KLDSP_L_SET_FAXINFO, shortInfo, {row + "chan\t2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(logPath_);
    logRequestFields(c.code, c.block.data(), uint32_t(c.block.size()));
    std::vector<std::string> expected;
    // The addresses must come from c.block, the same vector whose data() was passed to the dump. A
    // copy would lie elsewhere in memory and no address row would match.
    for (const std::string& line : c.lines) expected.push_back(withAddress(line, c.block));
    EXPECT_EQ(infoLines(readLog()), expected);
  }
}

// Checks that the size argument, not the struct behind the pointer, limits what is read.
TEST_F(LogFileTest, FieldsBeyondTheBlockAreNotRead) {
  setLogSwitches({false, false, true});
  KLDSP_STREAM_REQUEST stop{};
  stop.channel = 2;
  stop.length = 1;
  // The object is complete and its length is 1, but the call declares 4 bytes. Reading past them
  // would add the row "mode\t1"; the expected result is no mode row at all, not one with zero.
  logRequestFields(IOCTL_KLDSP_L_STREAM_STOP, &stop, 4);
  EXPECT_EQ(fieldLines(readLog()), std::vector<std::string>{"chan\t2"});
}

}  // namespace
