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

template <typename T>
std::vector<uint8_t> bytesOf(const T& block) {
  std::vector<uint8_t> bytes(sizeof block);
  std::memcpy(bytes.data(), &block, sizeof block);
  return bytes;
}

// The field lines of the dump, without their time stamps.
std::vector<std::string> fieldLines(const std::string& log) {
  std::vector<std::string> lines;
  const std::string mark = "INFO   -\t              ";
  for (size_t at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1)) {
    const size_t from = at + mark.size();
    const size_t end = log.find('\n', from);
    lines.push_back(log.substr(from, end == std::string::npos ? std::string::npos : end - from));
  }
  return lines;
}

// Every field of a block holds a value of its own, so a field read from a
// neighbour's bytes shows.
TEST_F(LogFileTest, RequestFieldsComeFromTheirOwnPlaces) {
  setLogSwitches({false, false, true});
  struct Case {
    const char* name;
    uint32_t code;
    std::vector<uint8_t> block;
    std::vector<std::string> lines;
  };
  KLDSP_STREAM_REQUEST stop{};
  stop.channel = 2;
  stop.direction = 7;
  stop.length = 1;
  KLDSP_STOPCH_REQUEST stopch{3, 9};
  KLDSP_HOOK_REQUEST hook{};
  hook.channel = 4;
  hook.hookState = 1;
  KLDSP_SET_EVENTS_REQUEST events{5, 48, 3};
  KLDSP_DIGIT_CONTROL_REQUEST digits{6, 1, 0x55, 2};
  KLDSP_UTONE_MODE_REQUEST utone{7, 2, 5, 1};
  KLDSP_MUX_BOARD_REQUEST mux{2, 1};
  KLDSP_GEVENT_REQUEST gevent{};
  gevent.channel = 1;
  gevent.action = 4;
  gevent.timeout = 70000;
  KLDSP_EVENT_REQUEST event{};
  event.channel = 2;
  event.action = 2;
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
  playf.reserved = 0xabc;
  KLDSP_FAXPHASE_REQUEST phase{1, 0xa, 0};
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
    std::filesystem::remove(logPath_);
    logRequestFields(c.code, c.block.data(), uint32_t(c.block.size()));
    EXPECT_EQ(fieldLines(readLog()), c.lines);
  }
}

TEST_F(LogFileTest, FieldsBeyondTheBlockAreNotRead) {
  setLogSwitches({false, false, true});
  KLDSP_STREAM_REQUEST stop{};
  stop.channel = 2;
  stop.length = 1;
  logRequestFields(IOCTL_KLDSP_L_STREAM_STOP, &stop, 4);
  EXPECT_EQ(fieldLines(readLog()), std::vector<std::string>{"chan\t2"});
}

}  // namespace
