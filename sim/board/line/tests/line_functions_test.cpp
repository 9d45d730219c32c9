// Calls on the simulated world with no driver: a host that writes HAPI
// commands into DSP memory through the board model and reads the messages
// the firmware's line functions post.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <mutex>
#include <thread>

#include "hapi/hapi.h"
#include "kl/clock.h"
#include "nt/hal_backend.h"
#include "sim/board/line/line_functions.h"
#include "sim/board/simulated_world.h"
#include "sim/line/audio_file.h"
#include "sim/line/caller_id.h"
#include "sim/line/exchange.h"
#include "sim/world/world_file.h"
#include "sim_fixture.h"

namespace kl::sim::board {
namespace {

using testing::BoardDriver;

// One message as the host read it; ms is the time of reading, which can be a little after the
// firmware posted it. For a caller-ID start, data holds the type and length words, and for
// caller-ID data it holds the body.
struct Received {
  uint64_t ms = 0;  // platform time
  hapi::Words w{};
  std::vector<uint16_t> data;  // caller-ID words read from DSP memory
};

// The host side: sends commands to DSP 1 and collects its messages.
class Host {
 public:
  // The pump thread is the one place where messages are taken from the driver. It shares the
  // driver with the test thread that sends commands, so both hold m_ around every driver call.
  explicit Host(BoardDriver& d) : d_(d) {
    pump_ = std::thread([this] {
      while (running_) {
        bool got = false;
        {
          std::lock_guard lock(m_);
          if (auto w = d_.waitMessage(1, 0)) {
            got = true;
            Received r{kl::clock::nowMs(), *w, {}};
            // The words are copied out as soon as the message is read, because they lie in the
            // channel's audio area, which media and a later caller ID use too. Message word 4 is
            // the position relative to the mailbox, and word 3 of the data message is the number
            // of words.
            if ((*w)[0] == hapi::HAPI_MSG_CALLER_ID_START) {
              r.data.resize(2);
              d_.readWords(1, hapi::kCommandMailbox + (*w)[4], r.data.data(), 2);
            } else if ((*w)[0] == hapi::HAPI_MSG_CALLER_ID_DATA && (*w)[3] > 0) {
              r.data.resize((*w)[3]);
              d_.readWords(1, hapi::kCommandMailbox + (*w)[4], r.data.data(), (*w)[3]);
            }
            msgs_.push_back(r);
          }
        }
        // Sleeps outside the lock, so that send() and table() get their turn between polls.
        if (!got) kl::clock::sleepForMs(2);  // the host polls the message flag (no interrupt)
      }
    });
  }
  // The flag has to fall before the join, or the loop would not end. The driver must outlive the
  // Host, since the thread uses it up to this point.
  ~Host() {
    running_ = false;
    pump_.join();
  }
  bool send(uint16_t local, uint16_t code, uint16_t p1 = 0, uint16_t p2 = 0) {
    std::lock_guard lock(m_);
    return d_.sendCommand(1, hapi::command(code, local, p1, p2));
  }
  bool table(uint16_t local, uint16_t code, const std::vector<uint16_t>& t) {
    std::lock_guard lock(m_);
    return d_.sendTable(1, code, local, t);
  }
  bool dial(uint16_t local, const std::string& s) {
    return table(local, hapi::HAPI_DIAL, std::vector<uint16_t>(s.begin(), s.end()));
  }
  // The first message from position `from` on that satisfies pred, within ms of platform time.
  std::optional<Received> waitFor(std::function<bool(const Received&)> pred, unsigned ms, size_t* from = nullptr) {
    // The position lives outside the retried check, so a message is tested once and not again on
    // each poll. On a timeout *from keeps its old value, and the caller can search the same
    // stretch for something else.
    size_t pos = from ? *from : 0;
    std::optional<Received> found;
    kl::testing::waitUntil(
        [&] {
          std::lock_guard lock(m_);
          for (; pos < msgs_.size(); ++pos)
            if (pred(msgs_[pos])) {
              // Moves one past the match, so a chain of waits on the same index also checks that
              // the messages came in that order.
              if (from) *from = pos + 1;
              found = msgs_[pos];
              return true;
            }
          return false;
        },
        std::chrono::milliseconds(ms));
    return found;
  }
  // Word 0 of a message is its code and word 1 the DSP-local channel, as Channel::post() fills
  // them.
  std::optional<Received> waitCode(uint16_t local, uint16_t code, unsigned ms, size_t* from = nullptr) {
    return waitFor([=](const Received& r) { return r.w[0] == code && r.w[1] == local; }, ms, from);
  }
  // Searches from the very first message and takes no position, which suits counting messages and
  // showing that none came.
  std::vector<Received> all(uint16_t local, uint16_t code) {
    std::lock_guard lock(m_);
    std::vector<Received> out;
    for (const auto& r : msgs_)
      if (r.w[0] == code && r.w[1] == local) out.push_back(r);
    return out;
  }
  // Take the mark before sending a command, so that a quick reply still lies after it.
  size_t mark() {
    std::lock_guard lock(m_);
    return msgs_.size();
  }

 private:
  BoardDriver& d_;
  std::mutex m_;
  std::vector<Received> msgs_;
  std::atomic<bool> running_{true};
  std::thread pump_;
};

// Fills a record in the layout the firmware reads: four leading words, frequencies from word 4 and
// cadence values from word 7, with the rest left at zero. There is room for three frequencies; a
// fourth would land on the first cadence word.
std::vector<uint16_t> toneRecord(uint16_t slot, uint16_t name, uint16_t type, uint16_t cycles,
                                 std::vector<uint16_t> freqs, std::vector<uint16_t> cadence) {
  std::vector<uint16_t> w(hapi::kToneRecordWords, 0);
  w[0] = slot;
  w[1] = name;
  w[2] = type;
  w[3] = cycles;
  for (size_t i = 0; i < freqs.size(); ++i) w[4 + i] = freqs[i];
  for (size_t i = 0; i < cadence.size(); ++i) w[7 + i] = cadence[i];
  return w;
}

// Dial tone has the name 250, ringback 254 and busy 253, in slots 0, 1 and 3. The tests recognise
// a tone by these names in word 3 of the message.
std::vector<std::vector<uint16_t>> northAmericanRecords() {
  return {toneRecord(0, 250, 0, 1, {350, 440}, {3000}), toneRecord(1, 254, 0, 1, {440, 480}, {1400, 2600, 2800, 5200}),
          toneRecord(3, 253, 0, 2, {480, 620}, {400, 600, 400, 600})};
}
// The same names and slots as above, but at 425 Hz throughout, so none of them should match a tone
// of the North American plan.
std::vector<std::vector<uint16_t>> europeanRecords() {
  return {toneRecord(0, 250, 0, 1, {425}, {3000}), toneRecord(1, 254, 0, 1, {425}, {700, 1300, 3000, 5000}),
          toneRecord(3, 253, 0, 2, {425}, {400, 600, 400, 600})};
}

const char* kBoard = "[pci-board board0]\nslot = 5\ntype = A\n";

class LineCall : public ::testing::Test {
 protected:
  // The order matters: the line module must be registered before the DSPs start, and the world
  // must run before the bus scan can find its board. A failed ASSERT leaves only this helper, so
  // callers wrap it in ASSERT_NO_FATAL_FAILURE to end the test as well.
  void build(const std::string& lines) {
    registerLineFunctions();
    world_ = std::make_unique<SimulatedWorld>(world::parse(std::string(kBoard) + lines, "test-world"));
    std::string err;
    ASSERT_TRUE(world_->start(&err)) << err;
    auto found = testing::scanPciBoards();
    ASSERT_EQ(found.size(), 1u);
    driver_ = std::make_unique<BoardDriver>(found[0]);
    std::string failure;
    ASSERT_TRUE(driver_->bringUp(testing::testImage(), true, &failure)) << failure;
    host_ = std::make_unique<Host>(*driver_);
  }
  // Takes things down in the reverse order of build(): the Host's thread uses the driver, and the
  // driver uses the board of the simulated world.
  void TearDown() override {
    host_.reset();
    driver_.reset();
    world_.reset();
  }
  // The set-up a driver makes on a channel: tables, tone records, detectors on.
  void setUpChannel(uint16_t local, const std::vector<std::vector<uint16_t>>& records) {
    // These are tone time, pause time, low amplitude and high amplitude, in the order
    // dialSettings() reads them.
    ASSERT_TRUE(host_->table(local, hapi::HAPI_GEN_REGS_SET, {100, 50, 7300, 9190}));
    // Registers left at zero, such as the pause time and the pulse times, make the dialler keep
    // its own defaults.
    std::vector<uint16_t> line(hapi::kLineRegsWords, 0);
    line[hapi::LINE_REG_FLASH_CHAR] = '&';
    line[hapi::LINE_REG_FLASH_TIME] = 500;
    line[hapi::LINE_REG_WINK_DELAY] = 150;
    line[hapi::LINE_REG_WINK_TIME] = 150;
    line[hapi::LINE_REG_PAUSE_CHAR] = ',';
    line[hapi::LINE_REG_OFFHOOK_DELAY] = 500;
    ASSERT_TRUE(host_->table(local, hapi::HAPI_LINE_REGS_SET, line));
    // Clears the records first, so that the ones loaded next are the ones that decide.
    ASSERT_TRUE(host_->send(local, hapi::HAPI_CPM_TONE_RESET, 0, 15));
    for (const auto& r : records) ASSERT_TRUE(host_->table(local, hapi::HAPI_CPM_TONE_SET, r));
    for (uint16_t code :
         {hapi::HAPI_DTMF_DETECT, hapi::HAPI_CPM_TONE, hapi::HAPI_CALLERID_DETECT, hapi::HAPI_ACT_DETECT})
      ASSERT_TRUE(host_->send(local, code, 1));
  }
  CommandLog& log() { return world_->bus().board(0).log(); }
  // Channel 0 (trunk1) seizes its line, waits for loop current and dial
  // tone and dials `number`; `at` follows the messages read.
  void seizeAndDial(const char* number, size_t* at) {
    ASSERT_TRUE(host_->send(0, hapi::HAPI_HOOK_OFF));
    ASSERT_TRUE(host_->waitCode(0, hapi::HAPI_MSG_LOOP_ON, 2000, at));
    // Asks the exchange for its state and does not wait for a tone message, because with records
    // of the other plan no dial tone is reported and the helper must still work.
    ASSERT_TRUE(kl::testing::waitUntil([&] { return world_->exchange().stateOf("trunk1") == "dial-tone"; }))
        << world_->exchange().stateOf("trunk1");
    ASSERT_TRUE(host_->dial(0, number));
    // The end of dialling is awaited under the command's own code, as the hook and wink replies
    // are.
    ASSERT_TRUE(host_->waitCode(0, hapi::HAPI_DIAL, 4000, at));
  }

  std::unique_ptr<SimulatedWorld> world_;
  std::unique_ptr<BoardDriver> driver_;
  std::unique_ptr<Host> host_;
};

// Takes one call from seizure to hang-up between two channels of the same board. `at` follows
// channel 0 and `at2` channel 1, so the order is checked within each channel while messages of the
// two may interleave.
TEST_F(LineCall, TrunkToTrunkThroughHapiCommandsOnly) {
  ASSERT_NO_FATAL_FAILURE(
      build("[line trunk1]\nnumber = 5551001\nboard = board0\nchannel = 0\n"
            "[line trunk2]\nnumber = 5551002\nboard = board0\nchannel = 1\n"));
  ASSERT_NO_FATAL_FAILURE(setUpChannel(0, northAmericanRecords()));
  ASSERT_NO_FATAL_FAILURE(setUpChannel(1, northAmericanRecords()));
  Host& h = *host_;

  // Trunk 1 goes off hook: the hook reply, loop current, then dial tone.
  size_t at = h.mark();
  ASSERT_TRUE(h.send(0, hapi::HAPI_HOOK_OFF));
  ASSERT_TRUE(h.waitCode(0, hapi::HAPI_HOOK_OFF, 2000, &at));
  ASSERT_TRUE(h.waitCode(0, hapi::HAPI_MSG_LOOP_ON, 1000, &at));
  auto dial = h.waitCode(0, hapi::HAPI_MSG_TONE, 5000, &at);
  ASSERT_TRUE(dial);
  // Word 3 is the signal name of the matched record and word 4 its slot, as onTone() posts them.
  EXPECT_EQ(dial->w[3], 250);
  EXPECT_EQ(dial->w[4], 0);

  // It dials trunk 2's number in DTMF.
  size_t at2 = h.mark();
  ASSERT_TRUE(h.dial(0, "5551002"));
  auto dialled = h.waitCode(0, hapi::HAPI_DIAL, 4000, &at);
  ASSERT_TRUE(dialled);
  // The reply carries the length of the dial string, here seven characters.
  EXPECT_EQ(dialled->w[3], 7);

  // Trunk 2 rings, and its caller-ID receiver gets the calling number between the rings.
  auto ring1 = h.waitCode(1, hapi::HAPI_MSG_RING, 3000, &at2);
  ASSERT_TRUE(ring1) << world_->exchange().stateOf("trunk1");
  EXPECT_EQ(ring1->w[3], 1);
  auto start = h.waitCode(1, hapi::HAPI_MSG_CALLER_ID_START, 5000, &at2);
  ASSERT_TRUE(start);
  auto data = h.waitCode(1, hapi::HAPI_MSG_CALLER_ID_DATA, 1000, &at2);
  ASSERT_TRUE(data);
  ASSERT_TRUE(h.waitCode(1, hapi::HAPI_MSG_CALLER_ID_END, 1000, &at2));
  line::CallerIdMessage cid;
  // Puts the message together again from DSP words: the type comes from the first header word, and
  // each body word holds one character.
  cid.type = uint8_t(start->data[0]);
  for (uint16_t c : data->data) cid.body.push_back(uint8_t(c));
  // The header gives the full body length and the data message the words written; they agree
  // because this message fits into the channel area.
  EXPECT_EQ(start->data[1], data->data.size());
  EXPECT_EQ(line::callerIdNumber(cid), "5551001");
  auto ring2 = h.waitCode(1, hapi::HAPI_MSG_RING, 6000, &at2);
  ASSERT_TRUE(ring2);
  // The count goes on from the first ring because no loop current has come on at trunk 2 in
  // between, which would reset it.
  EXPECT_EQ(ring2->w[3], 2);
  // Meanwhile trunk 1 hears ringback.
  auto ringback = h.waitCode(0, hapi::HAPI_MSG_TONE, 1000, &at);
  // A short wait is enough: the search starts right after the dial reply, and the tone has been on
  // the line during trunk 2's rings.
  ASSERT_TRUE(ringback);
  EXPECT_EQ(ringback->w[3], 254);

  // Trunk 2 answers; audio flows both ways: each side's DTMF reaches the other's detector.
  ASSERT_TRUE(h.send(1, hapi::HAPI_HOOK_OFF));
  ASSERT_TRUE(h.waitCode(1, hapi::HAPI_HOOK_OFF, 2000, &at2));
  ASSERT_TRUE(h.waitCode(1, hapi::HAPI_MSG_LOOP_ON, 1000, &at2));
  ASSERT_TRUE(h.dial(1, "*1#"));
  ASSERT_TRUE(h.waitCode(1, hapi::HAPI_DIAL, 3000, &at2));
  // The dialler raises 'd' to 'D' before sending it, and digitChar() gives it back in lower case
  // on the other side.
  ASSERT_TRUE(h.dial(0, "9d"));
  ASSERT_TRUE(h.waitCode(0, hapi::HAPI_DIAL, 3000, &at));
  // Waits for at least n digits and then returns everything the channel has reported so far, so a
  // surplus digit shows up in the comparison too.
  auto digitsOn = [&](uint16_t local, size_t n) {
    std::string s;
    kl::testing::waitUntil([&] { return h.all(local, hapi::HAPI_MSG_DIGIT).size() >= n; });
    for (const auto& r : h.all(local, hapi::HAPI_MSG_DIGIT)) s += hapi::digitChar(r.w[3]);
    return s;
  };
  // Trunk 1 dialled seven digits earlier, so this also shows that a channel does not report its
  // own dialling.
  EXPECT_EQ(digitsOn(0, 3), "*1#");
  EXPECT_EQ(digitsOn(1, 2), "9d");

  // Trunk 1 hangs up; trunk 2 gets the loop-current drop.
  ASSERT_TRUE(h.send(0, hapi::HAPI_HOOK_ON));
  ASSERT_TRUE(h.waitCode(0, hapi::HAPI_HOOK_ON, 1000, &at));
  auto drop = h.waitCode(1, hapi::HAPI_MSG_LOOP_OFF, 3000, &at2);
  ASSERT_TRUE(drop);
  // The side that hangs up gets its hook reply but no loop-off message.
  EXPECT_TRUE(h.all(0, hapi::HAPI_MSG_LOOP_OFF).empty());

  // The command log holds every step, in order.
  std::vector<std::pair<uint16_t, uint16_t>> steps = {
      {hapi::HAPI_HOOK_OFF, 0}, {hapi::HAPI_DIAL, 0}, {hapi::HAPI_HOOK_OFF, 1}, {hapi::HAPI_HOOK_ON, 0}};
  // The index moves on only when the next expected entry turns up, so other commands may lie
  // between but the order must hold. Reaching the end of the list means that every step was found.
  size_t i = 0;
  for (const auto& c : log().commands())
    if (i < steps.size() && c.words[0] == steps[i].first && c.words[1] == steps[i].second) ++i;
  EXPECT_EQ(i, steps.size());
  std::vector<std::pair<uint16_t, uint16_t>> posted = {{hapi::HAPI_HOOK_OFF, 0},          {hapi::HAPI_MSG_LOOP_ON, 0},
                                                       {hapi::HAPI_MSG_TONE, 0},          {hapi::HAPI_MSG_RING, 1},
                                                       {hapi::HAPI_MSG_CALLER_ID_END, 1}, {hapi::HAPI_HOOK_OFF, 1},
                                                       {hapi::HAPI_HOOK_ON, 0},           {hapi::HAPI_MSG_LOOP_OFF, 1}};
  i = 0;
  for (const auto& m : log().messages())
    if (i < posted.size() && m.words[0] == posted[i].first && m.words[1] == posted[i].second) ++i;
  EXPECT_EQ(i, posted.size());
}

// One set of records and whether the busy tone should be reported with it.
struct RecordCase {
  const char* name;
  bool matchingRecords;
  bool busyExpected;
};

class BusyJudgedByRecords : public LineCall, public ::testing::WithParamInterface<RecordCase> {};

// The same engaged number is dialled in both cases and the line sounds the same; only the loaded
// records differ. With the 425 Hz records the wait for busy has to run its full 4 s without a
// match.
TEST_P(BusyJudgedByRecords, OnlyTheLoadedRecordsDecide) {
  ASSERT_NO_FATAL_FAILURE(
      build("[line trunk1]\nnumber = 5551001\nboard = board0\nchannel = 0\n"
            "[party engaged]\nnumber = 5553000\nrefuse = busy\n"));
  ASSERT_NO_FATAL_FAILURE(setUpChannel(0, GetParam().matchingRecords ? northAmericanRecords() : europeanRecords()));
  Host& h = *host_;
  size_t at = h.mark();
  ASSERT_NO_FATAL_FAILURE(seizeAndDial("5553000", &at));
  auto busy = h.waitFor([](const Received& r) { return r.w[0] == hapi::HAPI_MSG_TONE && r.w[1] == 0 && r.w[3] == 253; },
                        4000, &at);
  EXPECT_EQ(busy.has_value(), GetParam().busyExpected);
  // Looks at every tone message since the start, so a false match on dial tone would fail here as
  // well.
  if (!GetParam().busyExpected) {
    EXPECT_TRUE(h.all(0, hapi::HAPI_MSG_TONE).empty()) << "a 425 Hz record matched a North American tone";
  }
}

INSTANTIATE_TEST_SUITE_P(Records, BusyJudgedByRecords,
                         ::testing::Values(RecordCase{"this_plan", true, true}, RecordCase{"other_plan", false, false}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(LineCall, SixteenDigitsOnceEachThroughNoise) {
  // The party's digits: low group -10 dBm0, high group 2 dB above; the line's
  // noise lies 20 dB below their power.
  double low = line::dbm0ToAmplitude(-10), high = line::dbm0ToAmplitude(-8);
  // Two sines with these peaks have a mean power of (low² + high²) / 2, and the root of that is
  // their RMS value. Dividing by 10 takes off 20 dB, and the factor √2 turns RMS back into the
  // peak that amplitudeToDbm0() works with. The digits together come to about -5.9 dBm0, so the
  // noise is set near -25.9 dBm0.
  double noiseDbm0 = line::amplitudeToDbm0(std::sqrt((low * low + high * high) / 2.0) / 10.0 * std::sqrt(2.0));
  ASSERT_NO_FATAL_FAILURE(
      build("[line trunk1]\nnumber = 5551001\nboard = board0\nchannel = 0\nnoise = " + std::to_string(noiseDbm0) +
            "\n[party keys]\nnumber = 5554000\nanswer-after = 1\ndigits = \"0123456789*#ABCD\"\ndigits-after = 300\n"));
  ASSERT_NO_FATAL_FAILURE(setUpChannel(0, northAmericanRecords()));
  Host& h = *host_;
  size_t at = h.mark();
  ASSERT_NO_FATAL_FAILURE(seizeAndDial("5554000", &at));
  std::string heard;
  size_t dat = at;
  // Ends at sixteen digits or at the first gap of 8 s, so a missed digit fails the comparison
  // below and does not hang the test.
  while (heard.size() < 16) {
    auto d = h.waitCode(0, hapi::HAPI_MSG_DIGIT, 8000, &dat);
    if (!d) break;
    heard += hapi::digitChar(d->w[3]);
  }
  kl::clock::sleepForMs(500);  // and no digit more comes meanwhile
  // The party sends A to D in capitals; digitChar() returns them in lower case.
  EXPECT_EQ(heard, "0123456789*#abcd");
  // Counts the messages apart from the string, because the loop stops at sixteen and would not
  // notice a digit reported twice at the end.
  EXPECT_EQ(h.all(0, hapi::HAPI_MSG_DIGIT).size(), 16u);
}

}  // namespace
}  // namespace kl::sim::board

namespace kl::sim::board {
namespace {

// Follows a station channel from ringing to hang-up. Digit detection is the one detector switched
// on, since the test needs nothing else from setUpChannel().
TEST_F(LineCall, StationPhoneRingsAnswersAndDials) {
  ASSERT_NO_FATAL_FAILURE(
      build("[phone desk]\nboard = board0\nchannel = 2\nanswer-after = 2\ndigits = 42\ndigits-after = 400\n"));
  Host& h = *host_;
  const uint16_t local = 2;
  ASSERT_TRUE(h.send(local, hapi::HAPI_DTMF_DETECT, 1));
  size_t at = h.mark();
  ASSERT_TRUE(h.send(local, hapi::HAPI_RING_START, 0));
  // Two rings of 1 s on, 3 s off, then the phone picks up: ring trip and loop current.
  ASSERT_TRUE(h.waitCode(local, hapi::HAPI_MSG_LOOP_ON, 9000, &at));
  EXPECT_EQ(world_->exchange().stateOf("desk"), "off-hook");
  // lineEvent() drops the ring voltage before it posts the loop-on message, so the voltage must be
  // off by the time the host has read that message.
  EXPECT_FALSE(world_->exchange().port("desk")->ringVoltage());
  std::string digits;
  for (int i = 0; i < 2; ++i) {
    auto d = h.waitCode(local, hapi::HAPI_MSG_DIGIT, 3000, &at);
    ASSERT_TRUE(d);
    digits += hapi::digitChar(d->w[3]);
  }
  EXPECT_EQ(digits, "42");
  // Flash and hang-up from the phone reach the channel.
  ASSERT_FALSE(world_->exchange().flash("desk"));
  ASSERT_TRUE(h.waitCode(local, hapi::HAPI_MSG_FLASH, 1000, &at));
  ASSERT_FALSE(world_->exchange().hangup("desk"));
  ASSERT_TRUE(h.waitCode(local, hapi::HAPI_MSG_LOOP_OFF, 1000, &at));
}

}  // namespace
}  // namespace kl::sim::board

namespace kl::sim::board {
namespace {

// A kind of answer: the media setting of the called party and the connect kind the monitor should
// report for it.
struct AnswerCase {
  const char* name;
  const char* media;
  uint16_t kind;
};

class CallProgressMonitor : public LineCall, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(CallProgressMonitor, ReportsHowTheFarEndAnswered) {
  ASSERT_NO_FATAL_FAILURE(build(std::string("[line trunk1]\nnumber = 5551001\nboard = board0\nchannel = 0\n"
                                            "[party far]\nnumber = 5555000\nanswer-after = 1\nmedia = ") +
                                GetParam().media + "\n"));
  ASSERT_NO_FATAL_FAILURE(setUpChannel(0, northAmericanRecords()));
  Host& h = *host_;
  size_t at = h.mark();
  ASSERT_NO_FATAL_FAILURE(seizeAndDial("5555000", &at));
  // Armed once dialling has ended, so the monitor judges the ringing and the answer and not the
  // dial tone before them.
  ASSERT_TRUE(h.send(0, hapi::HAPI_CPM, 1));
  auto connect = h.waitCode(0, hapi::HAPI_MSG_CONNECT, 12000, &at);
  ASSERT_TRUE(connect);
  EXPECT_EQ(connect->w[3], GetParam().kind);
  kl::clock::sleepForMs(500);  // no second report follows meanwhile
  EXPECT_EQ(h.all(0, hapi::HAPI_MSG_CONNECT).size(), 1u) << "one connect report per monitoring";
}

// The kinds are written as plain numbers, the values the host finds in word 3, so a change to the
// message values fails here. The silent party still counts as an answer and gives 1.
INSTANTIATE_TEST_SUITE_P(Answers, CallProgressMonitor,
                         ::testing::Values(AnswerCase{"voice", "voice", 3}, AnswerCase{"machine", "machine", 4},
                                           AnswerCase{"fax", "fax-ced", 18}, AnswerCase{"silent", "silent", 1}),
                         [](const auto& test) { return std::string(test.param.name); });

// The special information tone passes from one frequency to the next: the
// monitor hears a tone throughout, reports it, and never takes it for a
// person answering.
TEST_F(LineCall, InformationToneIsNoAnswer) {
  ASSERT_NO_FATAL_FAILURE(
      build("[line trunk1]\nnumber = 5551001\nboard = board0\nchannel = 0\n"
            "[party vacant]\nnumber = 5555000\nrefuse = sit\n"));
  auto records = northAmericanRecords();
  // The cadence gives 210 and 390 once for each of the three frequencies, with zeros between them
  // because the tones follow one another without a pause. Unlike the other records it has type 1.
  records.push_back(toneRecord(6, 284, 1, 1, {950, 1400, 1750}, {210, 390, 0, 0, 210, 390, 0, 0, 210, 390}));
  ASSERT_NO_FATAL_FAILURE(setUpChannel(0, records));
  Host& h = *host_;
  size_t at = h.mark();
  ASSERT_NO_FATAL_FAILURE(seizeAndDial("5555000", &at));
  ASSERT_TRUE(h.send(0, hapi::HAPI_CPM, 1));
  auto sit = h.waitFor([](const Received& r) { return r.w[0] == hapi::HAPI_MSG_TONE && r.w[1] == 0 && r.w[3] == 284; },
                       8000, &at);
  ASSERT_TRUE(sit);
  // The slot in word 4 tells that the match came from the record added above.
  EXPECT_EQ(sit->w[4], 6);
  kl::clock::sleepForMs(1000);  // the tone goes on a second without a connect report
  EXPECT_TRUE(h.all(0, hapi::HAPI_MSG_CONNECT).empty()) << "the tone was taken for an answer";
}

}  // namespace
}  // namespace kl::sim::board

namespace kl::sim::board {
namespace {

TEST_F(LineCall, WinkFlashAndSilenceLimit) {
  ASSERT_NO_FATAL_FAILURE(
      build("[line trunk1]\nnumber = 5551001\nboard = board0\nchannel = 0\n"
            "[party quiet]\nnumber = 5556000\nanswer-after = 1\nmedia = silent\n"));
  ASSERT_NO_FATAL_FAILURE(setUpChannel(0, northAmericanRecords()));
  Host& h = *host_;
  // A wink answers after its delay and time.
  size_t at = h.mark();
  // Taken before the command is sent, so the measured time cannot come out shorter than the wink
  // itself.
  uint64_t t0 = kl::clock::nowMs();
  ASSERT_TRUE(h.send(0, hapi::HAPI_WINK, 200, 300));
  auto wink = h.waitCode(0, hapi::HAPI_WINK, 3000, &at);
  ASSERT_TRUE(wink);
  // The parameters ask for 200 + 300 = 500 ms, while the registers hold 150 + 150 = 300 ms, so the
  // bound also checks that the parameters were used. Waiting for ticks can only add to it.
  EXPECT_GE(wink->ms - t0, 500u);
  // The wink seized the line for a moment; the next call has to start from an idle line to get a
  // fresh dial tone.
  ASSERT_TRUE(kl::testing::waitUntil([&] { return world_->exchange().stateOf("trunk1") == "idle"; }))
      << "the exchange releases the seizure: " << world_->exchange().stateOf("trunk1");

  ASSERT_NO_FATAL_FAILURE(seizeAndDial("5556000", &at));
  // The call must be up before the flash, or the check after it would not show that a connected
  // call survives.
  ASSERT_TRUE(kl::testing::waitUntil([&] { return world_->exchange().stateOf("quiet") == "connected"; }))
      << world_->exchange().stateOf("quiet");
  // A hook flash in a dial string keeps the call.
  ASSERT_TRUE(h.dial(0, "&"));
  // The reply comes after the flash has ended and the hook is closed again, so the state is read
  // with the line back off hook.
  ASSERT_TRUE(h.waitCode(0, hapi::HAPI_DIAL, 3000, &at));
  EXPECT_EQ(world_->exchange().stateOf("quiet"), "connected");
  // Silence on the connected line reaches its limit once.
  ASSERT_TRUE(h.send(0, hapi::HAPI_ACT_LIMIT, hapi::ACT_LIMIT_SILENCE, 1500));
  ASSERT_TRUE(h.waitCode(0, hapi::HAPI_MSG_SILENCE_LIMIT, 4000, &at));
  kl::clock::sleepForMs(2000);  // the silence goes on without a second report
  EXPECT_EQ(h.all(0, hapi::HAPI_MSG_SILENCE_LIMIT).size(), 1u);
  EXPECT_FALSE(h.all(0, hapi::HAPI_MSG_NOISE).empty());  // dial tone and ringback were noise
}

TEST_F(LineCall, StationTonesReachThePhone) {
  ASSERT_NO_FATAL_FAILURE(build("[phone desk]\nboard = board0\nchannel = 3\n"));
  Host& h = *host_;
  std::string rec = std::string(std::getenv("KL_ROOT")) + "/desk.wav";
  // The phone has to be off hook to hear the tone. A false result is the success case for these
  // exchange calls.
  ASSERT_FALSE(world_->exchange().answer("desk"));
  ASSERT_FALSE(world_->exchange().record("desk", rec));
  // Busy tone: 500 ms of 350+440 Hz, 500 ms off.
  ASSERT_TRUE(h.table(3, hapi::HAPI_STATION_TONE_PLAY, {500, 500, 0, 0, 350, 440, 0, 0}));
  kl::clock::sleepForMs(2200);  // two cycles and a burst of the cadence
  ASSERT_TRUE(h.send(3, hapi::HAPI_STATION_TONE_STOP));
  // This is 30 frames, while the last check wants the final 20 to be exactly zero; the other 10
  // give the stop time to take effect.
  kl::clock::sleepForMs(600);  // and silence after the stop
  ASSERT_FALSE(world_->exchange().stopRecording("desk"));
  std::string err;
  auto s = line::readAudioFile(rec, err);
  ASSERT_TRUE(s) << err;
  // Counts the 20 ms frames with an RMS above 500. The bursts at 0 to 0.5 s, 1 to 1.5 s and 2 to
  // 2.2 s add up to 1.2 s or 60 frames, and the limits of 40 and 70 leave room for timing.
  int on = 0, total = 0;
  for (size_t i = 0; i + line::kFrameSamples <= s->size(); i += line::kFrameSamples, ++total)
    on += line::rms(std::span<const int16_t>(s->data() + i, line::kFrameSamples)) > 500;
  EXPECT_GE(on, 40);  // about 1 s of tone in 2.2 s
  EXPECT_LE(on, 70);
  // Nothing after the stop.
  for (size_t i = s->size() - size_t(20) * line::kFrameSamples; i < s->size(); ++i) EXPECT_EQ((*s)[i], 0) << i;
}

}  // namespace
}  // namespace kl::sim::board
