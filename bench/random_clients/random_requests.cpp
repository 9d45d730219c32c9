/*
 * Builds control requests as raw byte blocks: a maker fills a zeroed driver structure with mostly
 * plausible fields, copies it to bytes, and pairs it with a code, an output length and a label.
 * One weighted draw picks the maker; another entry point draws from a narrower set. All choices
 * come from one seeded engine held by the object, so adding, dropping or reordering a draw changes
 * the requests that follow for the same seed. Blocks that end a wait or carry data are assembled
 * from shared helpers, whose sizes must match the driver's structures.
 */
#include "random_requests.h"

#include <kldsp/kldsp.h>

#include <cstring>

namespace random_clients {
namespace {

// Copies the object's bytes as they lie in memory, padding included, so Block must be a plain
// structure with the layout the driver reads.
template <typename Block>
std::vector<uint8_t> Bytes(const Block& b, size_t extra = 0) {
  std::vector<uint8_t> out(sizeof b + extra, 0);
  std::memcpy(out.data(), &b, sizeof b);
  return out;
}

// The coding formats a request may name, a wrong one among them.
constexpr uint16_t kFormats[] = {0, KL_FMT_MULAW, 1, 2, 3, 6, 7, 17, 34, 49, 256, 0xFFFF, 12345};

// Codes whose random bytes could ask for a wait without end or name a file:
// the random requests leave them to the well-formed ones.
bool RandomBytesUnsafe(uint32_t code) {
  // random() draws again when it meets one of these. Their own makers bound the danger: the global
  // event time-out stays below 200, stream requests carry 1 to 300 in operand1, and file names
  // come from the constructor's paths. A new code that waits for a time the client gives, or that
  // takes a file name, belongs in this list.
  switch (code) {
    case IOCTL_KLDSP_L_GEVENT:
    case IOCTL_KLDSP_L_STREAM_IN:
    case IOCTL_KLDSP_L_STREAM_OUT:
    case IOCTL_KLDSP_L_READ_STREAM_BUF:
    case IOCTL_KLDSP_L_WRITE_STREAM_BUF:
    case IOCTL_KLDSP_L_REC_DISK:
    case IOCTL_KLDSP_L_PLAY_DISK:
    case IOCTL_KLDSP_L_PLAY_INDEX:
    case IOCTL_KLDSP_L_PLAY_FILEINDEX:
      return true;
    default:
      return false;
  }
}

}  // namespace

RequestMaker::RequestMaker(uint64_t seed, std::string scratchDir, std::string playFile)
    : rng_(seed), scratchDir_(std::move(scratchDir)), playFile_(std::move(playFile)) {}

uint16_t RequestMaker::channel() {
  // The eight voice channels and the board-level one, and now and then one
  // the board does not have.
  return uint16_t(chance(95) ? below(9) : 9 + below(200));
}

std::vector<uint8_t> RequestMaker::bytes(size_t n) {
  std::vector<uint8_t> out(n);
  for (auto& b : out) b = uint8_t(rng_());
  return out;
}

// Fills a termination block for the requests that carry one. Callers copy it into their own
// structure or put the channel number in front of it, so it must stay exactly one KLDSP_TERM_BLOCK
// long.
std::vector<uint8_t> RequestMaker::term(bool limited) {
  KLDSP_TERM_BLOCK t{};
  // The condition groups as (limited || chance(70)): a limited block always gets 1 or 2, while
  // about three in ten of the others get 0. With limited set, chance() is not called and no number
  // is drawn.
  t.MaxTime = uint16_t(limited || chance(70) ? 1 + below(2) : 0);
  t.MaxDigits = uint8_t(below(6));
  // The bound 13 is the count of characters in the string, so its closing null is never picked;
  // change the two together.
  t.TermDigit = uint8_t(chance(50) ? 0 : "0123456789*#@"[below(13)]);
  t.MaxSilence = uint8_t(below(2));
  t.CpmMode = uint8_t(below(3));
  t.StartControl = uint8_t(chance(80) ? 0 : (rng_() & 0xB2));
  t.TermControl = uint8_t(below(2));
  t.DigitMask = uint16_t(rng_());
  t.DigitTime = uint8_t(below(3));
  t.MaxNoise = uint8_t(below(2));
  t.PreTrigger = below(500);
  t.TermMask = uint16_t(rng_());
  // The limit is split into two 16-bit halves. As it stays below 20000, the high half is always 0:
  // 19999 gives 0 and 19999.
  const uint32_t maxBytes = chance(50) ? 0 : below(20000);
  t.MaxBytesHigh = uint16_t(maxBytes >> 16);
  t.MaxBytesLow = uint16_t(maxBytes);
  return Bytes(t);
}

std::u16string RequestMaker::scratchName() {
  // Only eight names exist, scratch0.raw to scratch7.raw, so records and plays often meet on the
  // same file and the directory does not fill up with new ones.
  const std::string name = scratchDir_ + "/scratch" + std::to_string(below(8)) + ".raw";
  return std::u16string(name.begin(), name.end());
}

Request RequestMaker::next() {
  // The limits rise, and each maker's share is its limit less the one before: stop() gets 20 in
  // 100, stopChannel() 10, stream() 92 - 81 = 11, and random() the 8 that remain. A new line takes
  // its share from the one after it, and the limits must stay in rising order.
  const uint32_t pick = below(100);
  if (pick < 20) return stop();
  if (pick < 30) return stopChannel();
  if (pick < 48) return status();
  if (pick < 58) return digits();
  if (pick < 61) return hook();
  if (pick < 63) return termRequest(IOCTL_KLDSP_L_WINK, "wink");
  if (pick < 65) return termRequest(IOCTL_KLDSP_L_XCPM, "call progress");
  if (pick < 67) return dial(IOCTL_KLDSP_L_DIAL_NORM, "dial");
  if (pick < 68) return dial(IOCTL_KLDSP_L_XDIAL, "call string");
  if (pick < 70) return tone();
  if (pick < 74) return playBuffer();
  if (pick < 78) return recordBuffer();
  if (pick < 80) return file(chance(50));
  if (pick < 81) return index();
  if (pick < 92) return stream();
  return random();
}

Request RequestMaker::queued() {
  switch (below(5)) {
    case 0:
      return digits();
    case 1:
      return hook();
    case 2:
      return playBuffer();
    case 3:
      return recordBuffer();
    default:
      return stream();
  }
}

Request RequestMaker::stop() {
  KLDSP_CHANNEL_REQUEST r{channel()};
  return {IOCTL_KLDSP_L_STOP, Bytes(r), 2, "stop"};
}

Request RequestMaker::stopChannel() {
  // Rebuilt on each call, so that the last mode is a fresh random value; it uses up a draw even
  // when another mode is picked.
  const uint16_t modes[] = {0, KLDSP_STOPCH_CANCEL, KLDSP_STOPCH_ONHOOK, KLDSP_STOPCH_CANCEL | KLDSP_STOPCH_ONHOOK,
                            uint16_t(rng_())};
  KLDSP_STOPCH_REQUEST r{channel(), modes[below(5)]};
  return {IOCTL_KLDSP_L_STOPCH, Bytes(r), 4, "stop channel"};
}

Request RequestMaker::status() {
  // Drawn ahead of the switch, so that all the cases share it. Cases 0 to 8 have one chance in
  // twelve each, and the default takes the other three, which makes channel status the commonest.
  const uint16_t ch = channel();
  switch (below(12)) {
    case 0: {
      KLDSP_EVENT_REQUEST r{};
      r.channel = ch;
      r.action = uint16_t(chance(80) ? KLDSP_EVENT_TAKE : below(5));
      r.event.code = uint16_t(rng_());
      return {IOCTL_KLDSP_L_EVENT, Bytes(r), 28, "event"};
    }
    case 1: {
      KLDSP_EVENT_REQUEST r{};
      r.channel = ch;
      r.action = uint16_t(chance(80) ? KLDSP_EVENT_TAKE : KLDSP_EVENT_FLUSH);
      return {IOCTL_KLDSP_L_STREAM_EVENT, Bytes(r), 28, "stream event"};
    }
    case 2: {
      KLDSP_DIGIT_REQUEST r{ch, 0};
      return {IOCTL_KLDSP_L_DIGIT, Bytes(r), 3, "digit"};
    }
    case 3: {
      KLDSP_CALLRESULT_REQUEST r{};
      r.channel = ch;
      return {IOCTL_KLDSP_L_GET_CALLRESULT, Bytes(r), 34, "call result"};
    }
    case 4: {
      KLDSP_GEVENT_REQUEST r{};
      r.channel = ch;
      const uint16_t actions[] = {KLDSP_EVENT_TAKE, KLDSP_EVENT_FLUSH, KLDSP_GEVENT_ON, KLDSP_GEVENT_OFF, 2};
      r.action = actions[below(5)];
      r.timeout = below(200);
      return {IOCTL_KLDSP_L_GEVENT, Bytes(r), 32, "global event"};
    }
    case 5: {
      KLDSP_SET_EVENTS_REQUEST r{ch, uint16_t(rng_()), uint16_t(below(4))};
      return {IOCTL_KLDSP_L_SET_EVENTS, Bytes(r), 6, "event mask"};
    }
    case 6: {
      KLDSP_DIGIT_CONTROL_REQUEST r{ch, uint8_t(rng_()), 0, uint16_t(below(4))};
      return {IOCTL_KLDSP_L_DIGIT_CONTROL, Bytes(r), 6, "digit control"};
    }
    case 7: {
      const uint16_t selectors[] = {0x1009, 0x1105, 0x1805, 0x400B, 0x8002, uint16_t(rng_())};
      KLDSP_SETFIELD_REQUEST r{ch, selectors[below(6)], uint16_t(below(24)), uint16_t(rng_())};
      return {IOCTL_KLDSP_L_SETFIELD, Bytes(r), 8, "set field"};
    }
    case 8: {
      const uint32_t codes[] = {IOCTL_KLDSP_L_CHECK,
                                IOCTL_KLDSP_L_VERSION,
                                IOCTL_KLDSP_L_VERSIONTYPE,
                                IOCTL_KLDSP_L_GET_BOARD_SERIAL_NUMBER,
                                IOCTL_KLDSP_L_GET_BOARDINFO,
                                IOCTL_KLDSP_L_XBOARDINFO,
                                IOCTL_KLDSP_L_OEM};
      const uint32_t code = codes[below(7)];
      // One zeroed block of 40 bytes serves all seven codes, with the channel number in its first
      // two bytes and the same 40 bytes asked for in return.
      std::vector<uint8_t> b(40, 0);
      std::memcpy(b.data(), &ch, 2);
      return {code, b, 40, "board information"};
    }
    default: {
      KLDSP_CHANSTAT_REQUEST r{};
      r.channel = ch;
      return {IOCTL_KLDSP_L_CHANSTAT, Bytes(r), 34, "channel status"};
    }
  }
}

Request RequestMaker::digits() {
  auto b = term(chance(50));
  const uint16_t ch = channel();
  // Puts the channel number before the termination block, low byte first: channel 5 becomes 05 00.
  b.insert(b.begin(), {uint8_t(ch), uint8_t(ch >> 8)});
  return {IOCTL_KLDSP_L_GET_DIGITS, b, below(64), "digits", true};
}

Request RequestMaker::hook() {
  KLDSP_HOOK_REQUEST r{};
  r.channel = channel();
  r.hookState = uint16_t(chance(90) ? below(2) : rng_());
  return {IOCTL_KLDSP_L_HOOK, Bytes(r), 0, "hook", true};
}

Request RequestMaker::termRequest(uint32_t code, const char* kind) {
  auto b = term(true);
  const uint16_t ch = channel();
  b.insert(b.begin(), {uint8_t(ch), uint8_t(ch >> 8)});
  return {code, b, 0, kind, true};
}

Request RequestMaker::dial(uint32_t code, const char* kind) {
  KLDSP_DIAL_REQUEST r{};
  r.channel = channel();
  const size_t n = below(24);
  // The 23 characters of the string match the bound. At most 23 are written, and the zeros already
  // in the block end the dial string.
  for (size_t i = 0; i < n; ++i) r.dialString[i] = "0123456789*#,!wWabcdxyz"[below(23)];
  if (chance(3)) std::memset(r.dialString, 'x', sizeof r.dialString);  // not terminated
  return {code, Bytes(r), 0, kind, code == IOCTL_KLDSP_L_DIAL_NORM};
}

// Lays out header, termination block and data in the order the driver reads them. With dataBytes 0
// it gives the header part alone, as the record and stream buffer requests use it.
std::vector<uint8_t> RequestMaker::bufferBlock(uint16_t ch, uint16_t format, bool limited, size_t dataBytes) {
  KLDSP_BUFFER_REQUEST r{};
  r.channel = ch;
  r.vformat = format;
  r.bufLen = chance(95) ? uint32_t(dataBytes) : uint32_t(rng_());  // now and then more than it carries
  std::memcpy(&r.term, term(limited).data(), sizeof r.term);
  auto b = Bytes(r);
  // Cuts or pads the copy to the header's length, because the data must start exactly there
  // whatever sizeof says about the structure's tail.
  b.resize(KLDSP_BUFFER_HEADER);
  auto data = bytes(dataBytes);
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

uint16_t RequestMaker::format() { return kFormats[below(sizeof kFormats / sizeof kFormats[0])]; }

Request RequestMaker::tone() {
  return {IOCTL_KLDSP_L_PLAY_GTONE, bufferBlock(channel(), 0, true, chance(50) ? 54 : below(80)), 0, "tone", true};
}

Request RequestMaker::playBuffer() {
  return {IOCTL_KLDSP_L_PLAY_BUF, bufferBlock(channel(), format(), false, below(4000)), 0, "buffer play", true};
}

Request RequestMaker::recordBuffer() {
  return {IOCTL_KLDSP_L_REC_BUF, bufferBlock(channel(), format(), false, 0), below(8000), "buffer record", true};
}

Request RequestMaker::file(bool record) {
  KLDSP_FILE_REQUEST r{};
  r.channel = channel();
  // A record always goes to a scratch name, so it never overwrites the voice file that the plays
  // depend on. The path is widened byte by byte, which suits plain ASCII paths.
  const std::u16string name = record || chance(50) ? scratchName() : std::u16string(playFile_.begin(), playFile_.end());
  // One request in twenty keeps an all-zero name. Otherwise the copy leaves out the terminator,
  // which the zeroed block supplies as long as the path is shorter than the field.
  if (!chance(5)) std::memcpy(r.fileName, name.data(), name.size() * 2);
  std::memcpy(&r.term, term(true).data(), sizeof r.term);
  r.fileType = uint16_t(below(4));
  r.vformat = format();
  return {record ? IOCTL_KLDSP_L_REC_DISK : IOCTL_KLDSP_L_PLAY_DISK, Bytes(r), 0, record ? "file record" : "file play",
          true};
}

Request RequestMaker::index() {
  KLDSP_INDEX_REQUEST r{};
  r.channel = channel();
  r.vformat = format();
  const std::u16string name(playFile_.begin(), playFile_.end());
  std::memcpy(r.fileName, name.data(), name.size() * 2);
  std::memcpy(&r.term, term(true).data(), sizeof r.term);
  auto b = Bytes(r);
  b.resize(KLDSP_INDEX_HEADER);
  const size_t entries = below(4);
  // Runs once more than entries, the extra round being for the end mark: with entries 2, two
  // phrases are followed by a third entry marked KLDSP_INDEX_END. In 5 of 100 lists that last
  // entry stays an ordinary one, so the list has no end mark.
  for (size_t i = 0; i <= entries; ++i) {
    KLDSP_INDEX_ENTRY e{below(9000), below(9000), 0};
    if (i == entries && chance(95)) e.PhraseOffset = KLDSP_INDEX_END;
    auto eb = Bytes(e);
    b.insert(b.end(), eb.begin(), eb.end());
  }
  return {IOCTL_KLDSP_L_PLAY_INDEX, b, 0, "index play", true};
}

Request RequestMaker::stream() {
  KLDSP_STREAM_REQUEST r{};
  r.channel = channel();
  r.direction = uint8_t(1 + below(2));
  r.startOption = uint8_t(below(2));
  r.format = format();
  r.operand1 = 1 + below(300);  // a time-out: 0 would wait without limit
  switch (below(12)) {
    case 0:
      r.length = uint16_t(chance(50) ? 0 : below(8));
      return {IOCTL_KLDSP_L_STREAM_START, Bytes(r), 0, "stream start"};
    case 1:
      r.length = uint16_t(below(2));
      return {IOCTL_KLDSP_L_STREAM_STOP, Bytes(r), 0, "stream stop"};
    case 2:
      r.length = uint16_t(below(2));
      // Marked for the worker only when length is 0; the same holds for stream out below.
      return {IOCTL_KLDSP_L_STREAM_IN, Bytes(r), below(3200), "stream in", r.length == 0};
    case 3: {
      r.length = uint16_t(below(2));
      const size_t n = below(4000);
      // operand2 must state the number of data bytes appended, so it is set before the structure
      // is copied.
      r.operand2 = uint32_t(n);
      auto b = Bytes(r);
      auto data = bytes(n);
      b.insert(b.end(), data.begin(), data.end());
      return {IOCTL_KLDSP_L_STREAM_OUT, b, 0, "stream out", r.length == 0};
    }
    case 4:
    case 5: {
      const bool record = below(2) == 0;
      return {record ? IOCTL_KLDSP_L_REC_STREAM_BUF : IOCTL_KLDSP_L_PLAY_STREAM_BUF,
              bufferBlock(r.channel, r.format, false, 0), 0, record ? "stream record" : "stream play", true};
    }
    case 6:
      return {IOCTL_KLDSP_L_READ_STREAM_BUF, Bytes(r), below(3200), "stream read", true};
    case 7: {
      const size_t n = below(4000);
      r.operand2 = uint32_t(n);
      auto b = Bytes(r);
      auto data = bytes(n);
      b.insert(b.end(), data.begin(), data.end());
      return {IOCTL_KLDSP_L_WRITE_STREAM_BUF, b, 0, "stream write", true};
    }
    case 8: {
      KLDSP_CHANNEL_REQUEST c{r.channel};
      return {IOCTL_KLDSP_L_STREAM_PAUSE, Bytes(c), 0, "stream pause"};
    }
    // Takes 9, 10 and 11, so resumes are drawn three times as often as pauses.
    default: {
      KLDSP_CHANNEL_REQUEST c{r.channel};
      return {IOCTL_KLDSP_L_STREAM_RESUME, Bytes(c), 0, "stream resume"};
    }
  }
}

Request RequestMaker::random() {
  uint32_t code;
  do {
    // Nearly all codes fall on multiples of four from 0x80572000 to 0x805724FC (4 * 0x13F above
    // the base); the rest are any 32-bit value.
    code = chance(95) ? 0x80572000u + 4 * below(0x140) : uint32_t(rng_());
  } while (RandomBytesUnsafe(code));
  const size_t n = chance(30) ? below(16) : below(700);
  auto b = bytes(n);
  // Two random bytes would name one of the channels 0 to 8 only 9 times in 65536, so most requests
  // get a drawn channel instead. The length test keeps the copy inside blocks of 0 or 1 byte.
  if (n >= 2 && chance(90)) {
    const uint16_t ch = channel();
    std::memcpy(b.data(), &ch, 2);
  }
  return {code, b, chance(50) ? uint32_t(n) : below(2048), "random"};
}

}  // namespace random_clients
