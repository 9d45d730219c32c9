// Switching exports against scripted devices: the routes and codec volume
// steps the route forms of joins, points and conference groups make on a
// PCI board, the emulated groups' refusals, and the request blocks the ISA
// driver receives.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>

#include "kldsp/kldsp.h"
#include "kldspdll/klstatus.h"
#include "kldspdll/klswitch.h"
#include "startup_fixture.h"

namespace kltest {
namespace {

// All bits set is the result the cases below expect for a held group's status or close, and for an
// open with no group free. Those rows look for no log text.
constexpr uint32_t kNotDone = 0xFFFFFFFFu;

// Reads the word as signed, so a volume below zero survives: the bytes FD FF are the word 0xFFFD,
// which becomes -3.
int16_t i16At(const std::vector<uint8_t>& b, size_t at) { return static_cast<int16_t>(u16At(b, at)); }

// What the board's codec and switch were asked to do, one step a line:
// "+r c s d" / "-r c s d" route set / reset (channel, slot, direction),
// "vol c v" codec volume written, "setvol c v" output volume, "stop n k"
// the switch stopped on board k of n.
std::string stepOf(const DeviceRequest& r) {
  std::ostringstream s;
  // Requests count channels from 0 and the expected steps from 1, so word 0 is printed as channel
  // 1.
  const int channel = u16At(r.input, 0) + 1;
  if (r.code == IOCTL_KLDSP_L_STOP_MUX) {
    // The board count is byte 0 and the board index byte 1, so one board stopped reads "stop 1 0".
    // at() throws if the request is shorter than that.
    s << "stop " << int(r.input.at(0)) << " " << int(r.input.at(1));
  } else if (r.code == IOCTL_KLDSP_L_SET) {
    // The word at offset 2 selects the operation. A volume read (KLSET_GETPXD) has no case here
    // and so yields no text, which keeps reads out of the expected lists.
    switch (u16At(r.input, 2)) {
      case KLSET_SETROUTE:
        s << "+r " << channel << " " << u16At(r.input, 4) << " " << int(r.input.at(6));
        break;
      case KLSET_RESETROUTE:
        s << "-r " << channel << " " << u16At(r.input, 4) << " " << int(r.input.at(6));
        break;
      case KLSET_SETPXD:
        // The codec volume sits at offset 6, after another word, while the output volume below
        // sits at offset 4. Both are signed.
        s << "vol " << channel << " " << i16At(r.input, 6);
        break;
      case KLSET_VOLUME:
        s << "setvol " << channel << " " << i16At(r.input, 4);
        break;
    }
  }
  // Empty for a request that is no step. steps() relies on this to filter the traffic.
  return s.str();
}

// A PCI board of eight channels whose codec keeps each channel's volume and
// whose switch refuses the route steps a test names.
class SwitchingTest : public StartupTest {
 protected:
  // The service values and the device are set up before start(), so the library finds them when it
  // loads. mark() comes last, so requests and log lines of the start are not counted against a
  // test.
  void SetUp() override {
    StartupTest::SetUp();
    runService("ZRPCI");
    setServiceDword("ZRPCI", "EventLogError", 1);
    logPath_ = (dir_ / "ZRDLL.log").string();
    setServiceString("ZRPCI", "ErrorLogFileName", logPath_);
    // The handler captures its own copy of the shared pointer rather than the fixture, so the
    // state lives as long as the device may still call the handler.
    auto state = state_;
    device_ = &addPciBoard(0, {8}, [state](const DeviceRequest& r) -> DeviceReply {
      // The default answer is the request echoed back; the cases below change it only where the
      // reply must carry data or a failure.
      std::vector<uint8_t> out = r.input;
      if (r.code != IOCTL_KLDSP_L_SET) return DeviceReply{0, out, false};
      // fail(), codecVolume() and the loop over the step cases use the same maps under this lock.
      std::lock_guard lock(state->lock);
      const uint16_t word = u16At(r.input, 0);
      switch (u16At(r.input, 2)) {
        case KLSET_GETPXD:
          // The request is grown to 14 bytes so that the volume fits at offset 6. A channel never
          // written reads as 0, because the map creates the entry with that value; this is why a
          // first listen step is expected as "vol c 8".
          out.resize(14);
          putU16(out, 4, 1);
          putU16(out, 6, static_cast<uint16_t>(state->volume[word]));
          return DeviceReply{0, out, false};
        case KLSET_SETPXD:
          // The value stored is absolute, not a difference, so a step of 8 dB taken back is seen
          // as a write of 0.
          state->volume[word] = i16At(r.input, 6);
          return DeviceReply{0, out, false};
        case KLSET_SETROUTE:
        case KLSET_RESETROUTE: {
          // The text of the step is the key, so a test names a refusal in the same spelling as its
          // expected list, such as "+r 3 5 2". Volume writes never look here and cannot be made to
          // fail.
          auto failing = state->failing.find(stepOf(r));
          // A refused request has still been recorded by the device, so it appears in steps() like
          // one that succeeded.
          if (failing != state->failing.end()) return DeviceReply{failing->second, {}, false};
          return DeviceReply{0, out, false};
        }
      }
      return DeviceReply{0, out, false};
    });
    ASSERT_TRUE(start());
    mark();
  }

  // The refusal holds for every later request with this text until the map is cleared, not just
  // for the next one.
  void fail(const std::string& step, uint32_t status) {
    std::lock_guard lock(state_->lock);
    state_->failing[step] = status;
  }
  // Request count and log length are taken together, so steps() and logSinceMark() both describe
  // what happened after the same point.
  void mark() {
    requestMark_ = device_->requests().size();
    logMark_ = log().size();
  }
  // The steps asked since the last mark().
  std::vector<std::string> steps() const {
    std::vector<std::string> out;
    const auto all = device_->requests();
    for (size_t i = requestMark_; i < all.size(); ++i) {
      // Requests that are not steps are dropped here, so an empty result means no switching or
      // volume write, not that the device received nothing.
      std::string s = stepOf(all[i]);
      if (!s.empty()) out.push_back(s);
    }
    return out;
  }
  // Reads the whole file afresh on each call. A file that does not exist yet gives an empty
  // string, so mark() works before anything has been logged.
  std::string log() const {
    std::ifstream in(logPath_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // substr() throws when its start lies past the end, so the mark is limited to the present
  // length; a log that became shorter gives an empty text.
  std::string logSinceMark() const { return log().substr(std::min(logMark_, log().size())); }
  // Takes the channel as the exports do, from 1, while the map is keyed by the request's word,
  // from 0.
  int16_t codecVolume(int channel) {
    std::lock_guard lock(state_->lock);
    return state_->volume[static_cast<uint16_t>(channel - 1)];
  }

  // The simulated codec and the list of refusals, shared by the fixture and the device's handler.
  // The lock guards both maps.
  struct BoardState {
    std::mutex lock;
    std::map<uint16_t, int16_t> volume;
    std::map<std::string, uint32_t> failing;
  };
  std::shared_ptr<BoardState> state_ = std::make_shared<BoardState>();
  FakeDevice* device_ = nullptr;
  std::string logPath_;
  size_t requestMark_ = 0;
  size_t logMark_ = 0;
};

// Gives -1 with a failed expectation if the open fails. After a fresh start the first group opened
// is number 0, which is why the cases can name group 0 without passing the number from setup to
// calls.
int32_t openGroup() {
  int32_t g = -1;
  EXPECT_EQ(KLOpenGroup(&g), 0u);
  return g;
}

// One scenario: setup brings the switch into a state, calls is what is measured, and result and
// steps are what it must give. A null setup means the case begins from a fresh start.
struct StepCase {
  const char* name;
  std::function<void()> setup;      // not recorded
  std::function<uint32_t()> calls;  // returns the result to check
  uint32_t result;
  std::vector<std::string> steps;
};

// Steps of the route forms, each case on its own start of the library.
TEST_F(SwitchingTest, RouteFormsMakeTheirRoutesAndVolumeStepsInOrder) {
  const uint32_t kRefused = KL_RET_INTERNAL_ERROR;
  // Direction 1 puts a channel on its slot to talk, 2 makes it listen to a slot. In a join of 1
  // and 2, channel 1 talks on slot 1, is raised to 8 and listens to slot 2; then channel 2 does
  // the same the other way. Where several results are joined with |, 0 means that all of them
  // succeeded.
  const StepCase cases[] = {
      {"join",
       nullptr,
       [] { return KLJoin(1, 2); },
       0,
       {"+r 1 1 1", "vol 1 8", "+r 1 2 2", "+r 2 2 1", "vol 2 8", "+r 2 1 2"}},
      {"split takes both steps back",
       [] { KLJoin(1, 2); },
       [] { return KLSplit(1, 2); },
       0,
       {"-r 1 1 1", "vol 1 0", "-r 1 2 2", "-r 2 2 1", "vol 2 0", "-r 2 1 2"}},
      {"a talk route changes no volume; a listen route made twice steps once",
       nullptr,
       [] { return KLSetRoute(3, 3, 1) | KLSetRoute(3, 5, 2) | KLSetRoute(3, 5, 2); },
       0,
       {"+r 3 3 1", "vol 3 8", "+r 3 5 2", "+r 3 5 2"}},
      {"point and its reset",
       nullptr,
       [] { return KLSetPoint(4, 6) | KLResetPoint(4, 6); },
       0,
       {"vol 4 8", "+r 4 6 2", "+r 6 6 1", "vol 4 0", "-r 4 6 2", "-r 6 6 1"}},
      {"the step stays until the channel's last listen route goes",
       nullptr,
       [] { return KLSetRoute(3, 5, 2) | KLSetRoute(3, 6, 2) | KLResetRoute(3, 5, 2) | KLResetRoute(3, 6, 2); },
       0,
       {"vol 3 8", "+r 3 5 2", "+r 3 6 2", "-r 3 5 2", "vol 3 0", "-r 3 6 2"}},
      {"a refused listen route takes its step back",
       [this] { fail("+r 3 5 2", kRefused); },
       [] { return KLSetRoute(3, 5, 2); },
       kRefused,
       {"vol 3 8", "+r 3 5 2", "vol 3 0"}},
      {"a refused listen reset gives the step again",
       [this] {
         // This leaves channel 3 listening with its volume at 8. The refused reset then lowers it
         // to 0 first, fails, and must write 8 again because the route is still there.
         KLSetRoute(3, 5, 2);
         fail("-r 3 5 2", kRefused);
       },
       [] { return KLResetRoute(3, 5, 2); },
       kRefused,
       {"vol 3 0", "-r 3 5 2", "vol 3 8"}},
      {"a join runs every step and returns the first failure",
       [this] {
         // The two refusals carry different codes, so the result shows which one was kept: the
         // first. Channel 2's steps still run after channel 1's refusal, and each refused listen
         // route returns its own volume to 0.
         fail("+r 1 2 2", KL_RET_INTERNAL_ERROR);
         fail("+r 2 1 2", KL_RET_INVALID_CHANNEL);
       },
       [] { return KLJoin(1, 2); },
       KL_RET_INTERNAL_ERROR,
       {"+r 1 1 1", "vol 1 8", "+r 1 2 2", "vol 1 0", "+r 2 2 1", "vol 2 8", "+r 2 1 2", "vol 2 0"}},
      {"a lone listener hears its own slot until a talker enters",
       [] {
         // With no talker, channel 1 is routed to its own slot. When channel 2 comes to talk, that
         // last listen route goes before the new one is made, so the volume falls to 0 and rises
         // to 8 again.
         const int32_t g = openGroup();
         KLEnterGroup(g, 1, DIR_LISTEN);
       },
       [] { return KLEnterGroup(0, 2, DIR_TALK); },
       0,
       {"+r 2 2 1", "vol 1 0", "-r 1 1 2", "vol 1 8", "+r 1 2 2"}},
      {"talk-and-listen members hear the talkers and each other",
       [] {
         // Channel 2 already hears channel 1, so hearing channel 3 as well adds a route but no
         // volume step. Channel 1 only talks and gets no route to channel 3.
         const int32_t g = openGroup();
         KLEnterGroup(g, 1, DIR_TALK);
         KLEnterGroup(g, 2, DIR_BOTH);
       },
       [] { return KLEnterGroup(0, 3, DIR_BOTH); },
       0,
       {"+r 3 3 1", "vol 3 8", "+r 3 1 2", "+r 3 2 2", "+r 2 3 2"}},
      {"a second talker leaves the listeners' routes to the first alone",
       [] {
         // Channel 1 is already raised from hearing channel 2, so the new talker costs one talk
         // route and one listen route, with no volume write.
         const int32_t g = openGroup();
         KLEnterGroup(g, 1, DIR_LISTEN);
         KLEnterGroup(g, 2, DIR_TALK);
       },
       [] { return KLEnterGroup(0, 3, DIR_TALK); },
       0,
       {"+r 3 3 1", "+r 1 3 2"}},
      {"only the listeners that hear themselves stop doing so when a talker enters",
       [] {
         const int32_t g = openGroup();
         KLEnterGroup(g, 1, DIR_LISTEN);
         KLEnterGroup(g, 2, DIR_TALK);
         // When the last talker leaves, channel 1 is left with no listen route and volume 0; it is
         // not put back on its own slot. Channel 3, entering afterwards, does get its own slot, so
         // only channel 3 has a route to undo when channel 4 enters.
         KLLeaveGroup(g, 2);
         KLEnterGroup(g, 3, DIR_LISTEN);
       },
       [] { return KLEnterGroup(0, 4, DIR_TALK); },
       0,
       {"+r 4 4 1", "vol 3 0", "-r 3 3 2", "vol 1 8", "+r 1 4 2", "vol 3 8", "+r 3 4 2"}},
      {"a listener keeps its step while it still hears a talker",
       [] {
         // Channel 1 hears both 2 and 3. Losing 2 leaves one listen route, so its volume must stay
         // at 8 and no "vol" step may appear.
         const int32_t g = openGroup();
         KLEnterGroup(g, 1, DIR_LISTEN);
         KLEnterGroup(g, 2, DIR_TALK);
         KLEnterGroup(g, 3, DIR_TALK);
       },
       [] { return KLLeaveGroup(0, 2); },
       0,
       {"-r 2 2 1", "-r 1 2 2"}},
      {"hold removes the group's routes, unhold makes them again",
       [] {
         // Hold lowers the listener before its route goes, and unhold raises it before the route
         // is made, the same order as for single routes.
         const int32_t g = openGroup();
         KLEnterGroup(g, 1, DIR_TALK);
         KLEnterGroup(g, 2, DIR_LISTEN);
       },
       [] { return KLHoldGroup(0) | KLUnholdGroup(0); },
       0,
       {"-r 1 1 1", "vol 2 0", "-r 2 1 2", "+r 1 1 1", "vol 2 8", "+r 2 1 2"}},
      {"a held group of listeners hears itself again after unhold",
       [] {
         // The hold happens before the mark, so the expected list shows just the unhold. With no
         // talker in the group, channel 4 returns to slot 4.
         const int32_t g = openGroup();
         KLEnterGroup(g, 4, DIR_LISTEN);
         KLHoldGroup(g);
       },
       [] { return KLUnholdGroup(0); },
       0,
       {"vol 4 8", "+r 4 4 2"}},
      {"closing a group removes its routes",
       [] {
         // Channel 2 has two routes to lose, its listening to slot 1 and its own talk route. It
         // never heard itself, since another talker was there.
         const int32_t g = openGroup();
         KLEnterGroup(g, 1, DIR_TALK);
         KLEnterGroup(g, 2, DIR_BOTH);
       },
       [] { return KLCloseGroup(0); },
       0,
       {"-r 1 1 1", "vol 2 0", "-r 2 1 2", "-r 2 2 1"}},
      {"stopping the switch takes every step back",
       [] { KLJoin(1, 2); },
       [] { return KLStopMUX(); },
       0,
       {"stop 1 0", "vol 1 0", "vol 2 0"}},
      {"the output volume carries the step while the channel listens",
       [] { KLSetRoute(3, 5, 2); },
       [] { return KLSetVolume(3, -6) | KLSetVolume(4, -6); },
       0,
       {"setvol 3 2", "setvol 4 -6"}},
  };
  for (const StepCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Unloading writes the volumes of listening channels back, so it comes before the maps are
    // cleared; otherwise the last case's writes would land in the new case's state. It also frees
    // the groups, so numbering starts at 0 again.
    app().ExitInstance();
    {
      std::lock_guard lock(state_->lock);
      state_->volume.clear();
      state_->failing.clear();
    }
    ASSERT_TRUE(start());
    if (c.setup) c.setup();
    // Placed after setup, so the steps of preparing the case are left out of the comparison.
    mark();
    EXPECT_EQ(c.calls(), c.result);
    EXPECT_EQ(steps(), c.steps);
  }
}

TEST_F(SwitchingTest, UnloadTakesBackTheStepsOfListeningChannels) {
  ASSERT_EQ(KLJoin(1, 2), 0u);
  EXPECT_EQ(codecVolume(1), 8);
  // The board state belongs to the fixture and outlives the library, so the codec can still be
  // read after the unload.
  app().ExitInstance();
  EXPECT_EQ(codecVolume(1), 0);
  EXPECT_EQ(codecVolume(2), 0);
}

// Every refusal of the emulated groups logs its reason and leaves the
// switch untouched.
TEST_F(SwitchingTest, EmulatedGroupsRefuseWithoutTouchingTheSwitch) {
  // One refused call, with the setup that makes it refusable, the status it must return and a
  // piece of the log line that gives the reason.
  struct Refusal {
    const char* name;
    std::function<void()> setup;
    std::function<uint32_t()> call;
    uint32_t result;
    const char* logged;  // null: nothing to find
  };
  // Fills group 0 with all eight channels. The ASSERT leaves only this lambda, so the case itself
  // still runs after a failure here. The ninth entry is then expected as a bad parameter, not as a
  // bad channel.
  auto fill = [] {
    const int32_t g = openGroup();
    for (int c = 1; c <= 8; ++c) ASSERT_EQ(KLEnterGroup(g, c, DIR_LISTEN), 0u) << c;
  };
  const Refusal refusals[] = {
      {"a ninth member", fill, [] { return KLEnterGroup(0, 9, DIR_LISTEN); }, KL_RET_INVALID_PARAM,
       "group can't have more than 8 channels"},
      {"a group never opened", nullptr, [] { return KLEnterGroup(1, 1, DIR_TALK); }, KL_RET_INVALID_PARAM,
       "Group is not Active"},
      {"a member of another group",
       [] {
         // Two groups are needed: channel 1 sits in group 0 while the refused call names group 1,
         // so the refusal concerns membership and not an unopened group.
         openGroup();
         openGroup();
         KLEnterGroup(0, 1, DIR_TALK);
       },
       [] { return KLEnterGroup(1, 1, DIR_TALK); }, KL_RET_INVALID_CHANNEL, "channel is already in the group"},
      {"leaving a group the channel is not in",
       [] {
         openGroup();
         openGroup();
         KLEnterGroup(0, 1, DIR_TALK);
       },
       [] { return KLLeaveGroup(1, 1); }, KL_RET_INVALID_CHANNEL, "channel is not available to group"},
      {"a direction other than talk, listen or both", [] { openGroup(); }, [] { return KLEnterGroup(0, 1, 4); },
       KL_RET_INVALID_PARAM, "Invalid direction"},
      {"a held group held again",
       [] {
         openGroup();
         KLHoldGroup(0);
       },
       [] { return KLHoldGroup(0); }, KL_RET_INVALID_PARAM, "Group is already on Hold"},
      {"an active group unheld", [] { openGroup(); }, [] { return KLUnholdGroup(0); }, KL_RET_INVALID_PARAM,
       "Group is already on Hold"},
      {"a group never opened held", nullptr, [] { return KLHoldGroup(0); }, KL_RET_INVALID_PARAM,
       "Group is not Active"},
      {"a held group reset",
       [] {
         // The member gives the group a route while it is active, and the hold removes it before
         // the mark. The refused reset must then send no step.
         openGroup();
         KLEnterGroup(0, 1, DIR_TALK);
         KLHoldGroup(0);
       },
       [] { return KLResetGroup(0); }, KL_RET_INVALID_PARAM, "Group is already on Hold"},
      {"a held group's status",
       [] {
         openGroup();
         KLHoldGroup(0);
       },
       [] {
         KL_GROUP_STATUS s{};
         return KLStatusGroup(0, &s);
       },
       kNotDone, nullptr},
      {"a held group closed",
       [] {
         openGroup();
         KLHoldGroup(0);
       },
       [] { return KLCloseGroup(0); }, kNotDone, nullptr},
      {"a reset group is closed",
       [] {
         // The reset also ends the group: entering it afterwards is refused as not active, just as
         // for a group never opened.
         openGroup();
         KLEnterGroup(0, 1, DIR_TALK);
         KLResetGroup(0);
       },
       [] { return KLEnterGroup(0, 2, DIR_TALK); }, KL_RET_INVALID_PARAM, "Group is not Active"},
      {"no group free",
       [] {
         // Uses up all four groups, so the fifth open has nothing to give.
         for (int k = 0; k < 4; ++k) openGroup();
       },
       [] {
         // 77 is no valid group number, so finding it unchanged proves that a failed open does not
         // write to the caller's variable.
         int32_t g = 77;
         const uint32_t r = KLOpenGroup(&g);
         EXPECT_EQ(g, 77);
         return r;
       },
       kNotDone, nullptr},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.name);
    app().ExitInstance();
    ASSERT_TRUE(start());
    if (r.setup) r.setup();
    // The mark follows setup, because setup may itself log and make routes; a reason logged there
    // must not satisfy the search below.
    mark();
    EXPECT_EQ(r.call(), r.result);
    EXPECT_EQ(steps(), std::vector<std::string>{});
    if (r.logged) {
      EXPECT_NE(logSinceMark().find(r.logged), std::string::npos) << logSinceMark();
    }
  }
}

// Four groups for eight channels: numbers outside 0..3 are refused by every
// group export before any table is read.
TEST_F(SwitchingTest, GroupNumbersOutsideTheTableAreRefused) {
  KL_GROUP_STATUS status{};
  const std::function<uint32_t(int32_t)> exports[] = {
      [](int32_t g) { return KLCloseGroup(g); },
      [](int32_t g) { return KLResetGroup(g); },
      [](int32_t g) { return KLEnterGroup(g, 1, DIR_TALK); },
      [](int32_t g) { return KLLeaveGroup(g, 1); },
      [](int32_t g) { return KLHoldGroup(g); },
      [](int32_t g) { return KLUnholdGroup(g); },
      [&status](int32_t g) { return KLStatusGroup(g, &status); },
  };
  // One below the table, one past its last group and the largest positive value, so both ends of
  // the range check are covered.
  for (int32_t g : {-1, 4, 0x7FFFFFFF}) {
    for (const auto& call : exports) {
      // Cleared before each call so that the code left by the previous refusal cannot satisfy the
      // check of GetLastError().
      SetLastError(0);
      EXPECT_EQ(call(g), KL_RET_INVALID_PARAM) << g;
      EXPECT_EQ(GetLastError(), KL_RET_INVALID_PARAM);
    }
  }
  EXPECT_EQ(steps(), std::vector<std::string>{});
  EXPECT_NE(log().find("Invalid group number 4"), std::string::npos);
}

TEST_F(SwitchingTest, GroupStatusCountsAndTheDriverlessArrayExports) {
  // The counts overlap: a member entered with DIR_BOTH is counted as talking and as listening.
  // Channels 1 and 3 talk, 2 and 3 listen, so two and two come from three members; when 3 leaves,
  // each count drops by one.
  const int32_t g = openGroup();
  ASSERT_EQ(KLEnterGroup(g, 1, DIR_TALK), 0u);
  ASSERT_EQ(KLEnterGroup(g, 2, DIR_LISTEN), 0u);
  ASSERT_EQ(KLEnterGroup(g, 3, DIR_BOTH), 0u);
  KL_GROUP_STATUS s{};
  ASSERT_EQ(KLStatusGroup(g, &s), 0u);
  EXPECT_EQ(s.state, unsigned(GROUP_ACTIVE));
  EXPECT_EQ(s.members, 3u);
  EXPECT_EQ(s.talking, 2u);
  EXPECT_EQ(s.listening, 2u);
  ASSERT_EQ(KLLeaveGroup(g, 3), 0u);
  ASSERT_EQ(KLStatusGroup(g, &s), 0u);
  EXPECT_EQ(s.members, 2u);
  EXPECT_EQ(s.talking, 1u);
  EXPECT_EQ(s.listening, 1u);

  mark();
  // The 9s are a filler that neither call may change, since on this board both exports succeed
  // without doing anything.
  uint32_t entries[4] = {9, 9, 9, 9};
  EXPECT_EQ(KLGetGroup(g, entries), 0u);
  EXPECT_EQ(KLSetGroup(g, entries), 0u);
  EXPECT_EQ(entries[0], 9u) << "the array is left as it was";
  // Compares the raw request count, which is stricter than steps(): any request at all would show,
  // even one that is no step.
  EXPECT_TRUE(device_->requests().size() == requestMark_) << "nothing is sent";
}

// The ISA driver keeps joins, points and groups itself: each export sends
// its own request, channels as global numbers minus 1.
class IsaSwitchingTest : public StartupTest {
 protected:
  void SetUp() override {
    StartupTest::SetUp();
    runService("KLDSP");
    device_ = &addIsaSystem({{0x08, 'A', 8}}, [](const DeviceRequest& r) -> DeviceReply {
      std::vector<uint8_t> out = r.input;
      switch (r.code) {
        case IOCTL_KLDSP_L_MUX:
          // Only an open gets a group number in its reply, 7, which the test later finds in the
          // caller's variable. Other group requests are echoed.
          if (u16At(r.input, 0) == KLDSP_MUX_OPEN) putU16(out, 2, 7);
          return DeviceReply{0, out, false};
        case IOCTL_KLDSP_L_MUX_STATUS:
          // Puts 1, 2, 3 and 4 into consecutive words, so a field read from the wrong offset shows
          // up as a wrong number.
          for (size_t k = 0; k < 4; ++k) putU16(out, 2 + 2 * k, static_cast<uint16_t>(k + 1));
          return DeviceReply{0, out, false};
        case IOCTL_KLDSP_L_MUX_ARRAY:
          // Entry k is 100 + k. The 257 words from offset 4 end at byte 518, exactly the block
          // that muxArray() builds.
          for (size_t k = 0; k < 257; ++k) putU16(out, 4 + 2 * k, static_cast<uint16_t>(100 + k));
          return DeviceReply{0, out, false};
        case IOCTL_KLDSP_L_START_MUX:
          out.assign(1, 8);
          return DeviceReply{0, out, false};
      }
      return DeviceReply{0, out, false};
    });
    ASSERT_TRUE(start());
    ASSERT_EQ(app().busType, kldsp::kBusIsa);
  }
  // The one request (other than the link check) an export sent.
  DeviceRequest sent(const std::function<uint32_t()>& call) {
    // Runs the call, which must return 0, and looks at the requests added since. Link checks are
    // skipped because they may accompany an export.
    const size_t before = device_->requests().size();
    EXPECT_EQ(call(), 0u);
    std::vector<DeviceRequest> out;
    const auto all = device_->requests();
    for (size_t i = before; i < all.size(); ++i) {
      if (all[i].code != IOCTL_KLDSP_L_CHECK) out.push_back(all[i]);
    }
    EXPECT_EQ(out.size(), 1u);
    // The count was checked with EXPECT, which does not stop the test, so an empty list must yield
    // a blank request instead of reading past it.
    return out.empty() ? DeviceRequest{} : out.back();
  }

  FakeDevice* device_ = nullptr;
};

// The expected array block: action, group, then 257 entry words, 4 + 2 * 257 = 518 bytes. Entries
// not given stay 0.
std::vector<uint8_t> muxArray(uint16_t action, uint16_t group, const std::vector<uint16_t>& entries) {
  std::vector<uint8_t> b(518, 0);
  putU16(b, 0, action);
  putU16(b, 2, group);
  for (size_t k = 0; k < entries.size(); ++k) putU16(b, 4 + 2 * k, entries[k]);
  return b;
}

TEST_F(IsaSwitchingTest, EachExportSendsItsRequestBlock) {
  int32_t group = 0;
  KL_GROUP_STATUS status{};
  uint16_t reply = 0;
  // The system reports a slot count of 0: one entry, index 0.
  uint32_t entries[2] = {0x10001, 2};
  struct Row {
    const char* name;
    std::function<uint32_t()> call;
    uint32_t code;
    std::vector<uint8_t> input;
  };
  // Channels go out less 1 but slots and groups unchanged: a route of channel 2 to slot 9 is {1,
  // 0, 52, 0, 9, 0, 1}. An array entry is cut to 16 bits, so 0x10001 is sent as 1. The set must
  // come before the get, which overwrites that entry with 100.
  const Row rows[] = {
      {"join", [] { return KLJoin(2, 5); }, IOCTL_KLDSP_L_JOIN, {1, 0, 4, 0}},
      {"split", [] { return KLSplit(2, 5); }, IOCTL_KLDSP_L_SPLIT, {1, 0, 4, 0}},
      {"set point", [] { return KLSetPoint(3, 7); }, IOCTL_KLDSP_L_SET_NODE, {0, 0, 2, 0, 6, 0}},
      {"reset point", [] { return KLResetPoint(3, 7); }, IOCTL_KLDSP_L_RESET_NODE, {0, 0, 2, 0, 6, 0}},
      {"open", [&] { return KLOpenGroup(&group); }, IOCTL_KLDSP_L_MUX, {32, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"close", [] { return KLCloseGroup(3); }, IOCTL_KLDSP_L_MUX, {33, 0, 3, 0, 0, 0, 0, 0, 0, 0}},
      {"reset", [] { return KLResetGroup(3); }, IOCTL_KLDSP_L_MUX, {34, 0, 3, 0, 0, 0, 0, 0, 0, 0}},
      {"enter", [] { return KLEnterGroup(3, 5, DIR_LISTEN); }, IOCTL_KLDSP_L_MUX, {35, 0, 3, 0, 4, 0, 0, 0, 2, 0}},
      {"leave", [] { return KLLeaveGroup(3, 5); }, IOCTL_KLDSP_L_MUX, {36, 0, 3, 0, 4, 0, 0, 0, 0, 0}},
      {"hold", [] { return KLHoldGroup(3); }, IOCTL_KLDSP_L_MUX, {37, 0, 3, 0, 0, 0, 0, 0, 0, 0}},
      {"unhold", [] { return KLUnholdGroup(3); }, IOCTL_KLDSP_L_MUX, {38, 0, 3, 0, 0, 0, 0, 0, 0, 0}},
      {"status",
       [&] { return KLStatusGroup(3, &status); },
       IOCTL_KLDSP_L_MUX_STATUS,
       {3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"set array", [&] { return KLSetGroup(3, entries); }, IOCTL_KLDSP_L_MUX_ARRAY, muxArray(39, 3, {1})},
      {"get array", [&] { return KLGetGroup(3, entries); }, IOCTL_KLDSP_L_MUX_ARRAY, muxArray(40, 3, {})},
      {"start", [&] { return KLStartMUX(&reply); }, IOCTL_KLDSP_L_START_MUX, {0}},
      {"stop", [] { return KLStopMUX(); }, IOCTL_KLDSP_L_STOP_MUX, {}},
      {"split all", [] { return KLSplitAll(); }, IOCTL_KLDSP_L_SPLIT_ALL, {}},
      {"route", [] { return KLSetRoute(2, 9, 1); }, IOCTL_KLDSP_L_SET, {1, 0, 52, 0, 9, 0, 1}},
      {"route reset", [] { return KLResetRoute(2, 9, 1); }, IOCTL_KLDSP_L_SET, {1, 0, 53, 0, 9, 0, 1}},
      {"MVIP", [] { return KLMVIPSwitch(2, 9, 3); }, IOCTL_KLDSP_L_SET, {1, 0, 61, 0, 9, 0, 3}},
      {"volume", [] { return KLSetVolume(2, -3); }, IOCTL_KLDSP_L_SET, {1, 0, 45, 0, 0xFD, 0xFF}},
      {"volume step", [] { return KLStepVolume(2, 4); }, IOCTL_KLDSP_L_SET, {1, 0, 59, 0, 4, 0}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const DeviceRequest r = sent(row.call);
    EXPECT_EQ(r.code, row.code);
    EXPECT_EQ(r.input, row.input);
    EXPECT_FALSE(r.overlappedHandle);
    if (std::string(row.name) == "get array") {
      // One entry per index 0 to the system's slot count, the rest untouched.
      EXPECT_EQ(entries[0], 100u);
      EXPECT_EQ(entries[1], 2u);
    }
  }
  EXPECT_EQ(group, 7) << "the group number of the reply";
  // State comes from the first status word and listening from the fourth, hence 1 and 4.
  EXPECT_EQ(status.state, 1u);
  EXPECT_EQ(status.listening, 4u);
  EXPECT_EQ(reply, 8u);
}

TEST_F(IsaSwitchingTest, AbsentRecordsAndBadChannelsAreRefusedBeforeAnyRequest) {
  const size_t before = device_->requests().size();
  EXPECT_EQ(KLSetGroup(1, nullptr), KL_RET_INVALID_PARAM);
  EXPECT_EQ(KLGetGroup(1, nullptr), KL_RET_INVALID_PARAM);
  EXPECT_EQ(KLStatusGroup(1, nullptr), KL_RET_INVALID_PARAM);
  // The system has eight channels; 0 lies below them and 10 and 200 above. The bad number is tried
  // as the second argument of a join and as the first of a point.
  for (int32_t bad : {0, 10, 200}) {
    EXPECT_EQ(KLJoin(1, bad), KL_RET_INVALID_CHANNEL) << bad;
    EXPECT_EQ(KLSetPoint(bad, 1), KL_RET_INVALID_CHANNEL) << bad;
    EXPECT_EQ(KLEnterGroup(1, bad, DIR_TALK), KL_RET_INVALID_CHANNEL) << bad;
    EXPECT_EQ(KLSetRoute(bad, 1, 1), KL_RET_INVALID_CHANNEL) << bad;
  }
  // Counts every request, link checks included, so the refusal must come before the driver is
  // contacted at all.
  EXPECT_EQ(device_->requests().size(), before);
}

}  // namespace
}  // namespace kltest
