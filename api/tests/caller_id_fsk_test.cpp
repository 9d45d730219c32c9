// The caller-ID FSK generator: buffer sizes, checksum and framing, the
// layout of the burst, refused arguments, and the burst demodulated by an
// independent V.23 receiver.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "clip_decoder.h"
#include "kldspdll/klcallerid.h"
#include "kldspdll/klstatus.h"
#include "win32/winbase.h"

namespace kltest {
namespace {

constexpr int16_t kFirstCarrierSample = 4633;  // trunc(1.0 x 0.1414 x 32767)

struct Burst {
  std::vector<uint16_t> words;  // as returned: framed, the checksum last
  std::vector<int16_t> samples;
  uint32_t result = 0;
};

// Generates the burst of `bytes` (the checksum slot is appended).
Burst generate(const std::vector<uint8_t>& bytes, int alert, int silence) {
  Burst b;
  b.words.assign(bytes.begin(), bytes.end());
  b.words.push_back(0x1234);  // the checksum slot's value is ignored
  const int count = static_cast<int>(b.words.size());
  const int32_t size = ZRCalcFSKSize(count, alert, silence);
  EXPECT_GT(size, 0);
  EXPECT_EQ(size % 2, 0);
  b.samples.assign(static_cast<size_t>(size) / 2, 0x5A5A);
  b.result = ZRCreateFSKLinear(b.words.data(), count, b.samples.data(), alert, silence);
  return b;
}

// A caller-ID message: date and time, number and name parameters.
std::vector<uint8_t> callSetupMessage(const std::string& dateTime, const std::string& number, const std::string& name) {
  // The type and the length byte, filled in once the parameters are in.
  std::vector<uint8_t> message = {0x80, 0};
  auto param = [&](uint8_t type, const std::string& value) {
    message.push_back(type);
    message.push_back(static_cast<uint8_t>(value.size()));
    message.insert(message.end(), value.begin(), value.end());
  };
  param(0x01, dateTime);
  param(0x02, number);
  param(0x07, name);
  message[1] = static_cast<uint8_t>(message.size() - 2);
  return message;
}

struct SizeCase {
  int32_t count, alert, silence, bytes;
};

TEST(CallerIdFsk, SizeOfTheBurst) {
  const SizeCase cases[] = {
      {1, 0, 0, 8346},
      {2, 0, 0, 8480},
      {3, 0, 0, 8612},
      {10, 100, 50, 11946},
      {1, 256, 0, 12442},
      {4, 0, 1000, 24746},
      // Refused: no checksum slot, more alert than the alerting table, negative
      // silence or alert, a size beyond 32 bits.
      {0, 0, 0, 0},
      {-5, 0, 0, 0},
      {1, 257, 0, 0},
      {1, -1, 0, 0},
      {1, 0, -1, 0},
      {1, 0, 0x7FFFFFFF, 0},
      {0x7FFFFFFF, 0, 0, 0},
  };
  for (const SizeCase& c : cases) {
    EXPECT_EQ(ZRCalcFSKSize(c.count, c.alert, c.silence), c.bytes)
        << "count " << c.count << " alert " << c.alert << " silence " << c.silence;
  }
}

struct FramingCase {
  std::vector<uint8_t> bytes;
  std::vector<uint16_t> framed;  // the words on return, the checksum last
};

TEST(CallerIdFsk, ChecksumAndFramesReturnedInTheWords) {
  const FramingCase cases[] = {
      {{0x80, 0x05, 0x01}, {0x0300, 0x020A, 0x0202, 0x02F4}},  // checksum 0x7A
      {{0x01}, {0x0202, 0xFFFE}},                              // checksum 0xFF, stored as 0xFFFF
      {{}, {0x0200}},                                          // the checksum alone: 0
      {{0xFF, 0x01}, {0x03FE, 0x0202, 0x0200}},                // sum 0x100: checksum 0
  };
  for (const FramingCase& c : cases) {
    const Burst b = generate(c.bytes, 0, 0);
    EXPECT_EQ(b.result, 0u);
    EXPECT_EQ(b.words, c.framed) << "message of " << c.bytes.size() << " bytes";
  }
}

struct LayoutCase {
  size_t messageBytes;
  int alert, silence;
  size_t tail;  // zero samples after the modulated part
};

TEST(CallerIdFsk, LayoutOfTheBurst) {
  const LayoutCase cases[] = {
      {0, 0, 0, 799},    {1, 0, 0, 800},    {2, 0, 0, 799},   {3, 0, 0, 799},
      {1, 100, 50, 800}, {9, 100, 50, 799}, {1, 256, 0, 800}, {1, 0, 30, 800},
  };
  const std::vector<int16_t> fullAlert = generate({}, 256, 0).samples;
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE("bytes " + std::to_string(c.messageBytes) + " alert " + std::to_string(c.alert) + " silence " +
                 std::to_string(c.silence));
    const Burst b = generate(std::vector<uint8_t>(c.messageBytes, 0x41), c.alert, c.silence);
    ASSERT_EQ(b.result, 0u);
    const size_t start = 8 * static_cast<size_t>(c.alert + c.silence);
    const size_t bits = 496 + 10 * (c.messageBytes + 1);
    const size_t modulated = 20 * (bits / 3) + (bits % 3 == 1 ? 7 : bits % 3 == 2 ? 14 : 0);
    ASSERT_EQ(b.samples.size(), start + modulated + c.tail);

    // The alerting tone is the head of the one alerting table; the silence is zero.
    for (size_t i = 0; i < 8 * static_cast<size_t>(c.alert); ++i) ASSERT_EQ(b.samples[i], fullAlert[i]) << i;
    for (size_t i = 8 * static_cast<size_t>(c.alert); i < start; ++i) ASSERT_EQ(b.samples[i], 0) << i;
    // The seizure starts with a mark at phase 0.
    EXPECT_EQ(b.samples[start], kFirstCarrierSample);
    // The last bit is modulated up to the tail, and the tail is silent.
    const auto lastBit = b.samples.begin() + static_cast<long>(start + modulated);
    EXPECT_TRUE(std::any_of(lastBit - 6, lastBit, [](int16_t s) { return s != 0; }));
    EXPECT_TRUE(std::all_of(lastBit, b.samples.end(), [](int16_t s) { return s == 0; }));
  }
}

TEST(CallerIdFsk, AlertingToneAndCarrierLevels) {
  const Burst b = generate({0x00}, 256, 0);
  ASSERT_EQ(b.result, 0u);
  // Two cosines of 4633 from phase 0; whole periods, so the table ends where it began.
  EXPECT_NEAR(b.samples[0], 2 * 4633, 1);
  EXPECT_NEAR(b.samples[2047], b.samples[1], 1);
  const auto alertPeak = std::max_element(b.samples.begin(), b.samples.begin() + 2048,
                                          [](int16_t x, int16_t y) { return std::abs(x) < std::abs(y); });
  EXPECT_LE(std::abs(*alertPeak), 2 * 4634);
  const auto carrierPeak = std::max_element(b.samples.begin() + 2048, b.samples.end(),
                                            [](int16_t x, int16_t y) { return std::abs(x) < std::abs(y); });
  EXPECT_EQ(std::abs(*carrierPeak), kFirstCarrierSample);
}

// Every sample inside a bit lies on one sinusoid with its neighbours, so
// s[n-1] + s[n+1] = 2 cos(w) s[n] gives the tone at n; triples across a
// change of tone give values in between.
TEST(CallerIdFsk, MarkAndSpaceTones) {
  const Burst b = generate(std::vector<uint8_t>(40, 0x00), 0, 0);  // mostly space bits
  ASSERT_EQ(b.result, 0u);
  size_t mark = 0, space = 0, total = 0;
  for (size_t n = 1; n + 1 < b.samples.size(); ++n) {
    const double s = b.samples[n];
    if (std::abs(s) < 2000) continue;
    const double c = (b.samples[n - 1] + b.samples[n + 1]) / (2 * s);
    if (c < -1 || c > 1) continue;
    const double hz = std::acos(c) * 8000 / (2 * M_PI);
    ++total;
    if (std::abs(hz - 1300.78125) < 3) ++mark;
    if (std::abs(hz - 2101.5625) < 3) ++space;
  }
  ASSERT_GT(total, 1000u);
  EXPECT_GT(mark, total / 5);
  EXPECT_GT(space, total / 5);
  EXPECT_GT(mark + space, total * 3 / 4) << "mark " << mark << " space " << space << " of " << total;
}

TEST(CallerIdFsk, RefusedArgumentsTouchNothing) {
  struct Case {
    const char* what;
    int32_t count, alert, silence;
    bool words, destination;
  };
  const Case cases[] = {
      {"count 0", 0, 0, 0, true, true},           {"negative count", -1, 0, 0, true, true},
      {"alert 257", 2, 257, 0, true, true},       {"negative alert", 2, -8, 0, true, true},
      {"negative silence", 2, 0, -1, true, true}, {"no words", 2, 0, 0, false, true},
      {"no destination", 2, 0, 0, true, false},
  };
  for (const Case& c : cases) {
    std::vector<uint16_t> words = {0x41, 0x1234};
    std::vector<int16_t> samples(8000, 0x5A5A);
    SetLastError(0x0BADC0DE);
    EXPECT_EQ(ZRCreateFSKLinear(c.words ? words.data() : nullptr, c.count, c.destination ? samples.data() : nullptr,
                                c.alert, c.silence),
              KL_RET_INVALID_PARAM)
        << c.what;
    EXPECT_EQ(words, (std::vector<uint16_t>{0x41, 0x1234})) << c.what;
    EXPECT_TRUE(std::all_of(samples.begin(), samples.end(), [](int16_t s) { return s == 0x5A5A; })) << c.what;
    EXPECT_EQ(GetLastError(), 0x0BADC0DEu) << c.what << ": the last error is left alone";
  }
}

TEST(CallerIdFsk, AnIndependentReceiverDecodesTheMessage) {
  const std::vector<uint8_t> message = callSetupMessage("12190748", "5551234", "ALICE");
  const struct { int alert, silence; } framings[] = {{0, 0}, {100, 50}, {256, 200}};
  for (const auto& f : framings) {
    Burst b = generate(message, f.alert, f.silence);
    ASSERT_EQ(b.result, 0u);
    // Audio around the burst, as a line carries it.
    std::vector<int16_t> line(4000, 0);
    line.insert(line.end(), b.samples.begin(), b.samples.end());
    line.resize(line.size() + 4000, 0);
    const auto decoded = decodeV23CallerId(line);
    ASSERT_EQ(decoded.size(), 1u) << "alert " << f.alert << " silence " << f.silence;
    EXPECT_EQ(decoded[0], message) << "alert " << f.alert << " silence " << f.silence;
  }
}

TEST(CallerIdFsk, ConcurrentCallsGiveTheSameBurst) {
  const std::vector<uint8_t> message = callSetupMessage("12190748", "5551234", "ALICE");
  const Burst reference = generate(message, 100, 50);
  std::vector<Burst> results(4);
  std::vector<std::thread> threads;
  for (Burst& r : results) threads.emplace_back([&] { r = generate(message, 100, 50); });
  for (std::thread& t : threads) t.join();
  for (const Burst& r : results) {
    EXPECT_EQ(r.result, 0u);
    EXPECT_EQ(r.samples, reference.samples);
    EXPECT_EQ(r.words, reference.words);
  }
}

}  // namespace
}  // namespace kltest
