// Global channel numbering over a board layout set up in place.
#include <gtest/gtest.h>

#include <vector>

#include "board_api_app.h"
#include "kldspdll/klstatus.h"

namespace {

using kldsp::CBoardApiApp;

HANDLE fakeHandle(int slot, bool overlapped) {
  return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0x1000 + slot * 2 + (overlapped ? 1 : 0)));
}

// PCI boards in the given slots with the given channel counts (-1: no device).
void layOutPci(CBoardApiApp& app, const std::vector<int>& channelsPerSlot) {
  app = CBoardApiApp{};
  app.busType = kldsp::kBusPci;
  app.slotCount = 8;
  int next = 1;
  for (size_t s = 0; s < channelsPerSlot.size(); ++s) {
    if (channelsPerSlot[s] < 0) continue;
    auto& dev = app.boards[s];
    dev.sync = fakeHandle(static_cast<int>(s), false);
    dev.overlapped = fakeHandle(static_cast<int>(s), true);
    dev.channelCount = channelsPerSlot[s];
    dev.firstChannel = next;
    dev.lastChannel = next + dev.channelCount - 1;
    next += dev.channelCount;
    app.boardSlot[app.boardCount++] = static_cast<int>(s);
  }
  app.voiceChannels = next - 1;
}

TEST(ChannelNumbering, TwoPciBoardsOfFour) {
  CBoardApiApp app;
  layOutPci(app, {4, 4});
  for (int c = 1; c <= 10; ++c) EXPECT_EQ(app.validateChannel(c), 1) << c;
  SetLastError(0);
  EXPECT_EQ(app.validateChannel(11), 0);
  EXPECT_EQ(GetLastError(), KL_RET_INVALID_CHANNEL);

  // A number whose low 16 bits name a channel is still refused.
  for (const int beyond : {65537, 65536 + 10, -65535}) EXPECT_EQ(app.validateChannel(beyond), 0) << beyond;
  struct Alias {
    int in;
    int valid;
    int out;
  };
  for (const Alias& a :
       {Alias{129, 1, 9}, Alias{130, 1, 10}, Alias{131, 0, 131}, Alias{50, 0, 50}, Alias{10, 1, 10}, Alias{0, 0, 0},
        Alias{-1, 0, -1}, Alias{65536 + 129, 0, 65536 + 129}, Alias{65537, 0, 65537}, Alias{-65535, 0, -65535}}) {
    int c = a.in;
    EXPECT_EQ(app.validateChannelForAudio(&c), a.valid) << a.in;
    EXPECT_EQ(c, a.out) << a.in;
  }
  struct Word {
    int channel;
    uint16_t word;
    HANDLE device;
  };
  for (const Word& w :
       {Word{1, 0, fakeHandle(0, false)}, Word{4, 3, fakeHandle(0, false)}, Word{5, 0, fakeHandle(1, false)},
        Word{6, 1, fakeHandle(1, false)}, Word{9, 4, fakeHandle(0, false)}, Word{10, 4, fakeHandle(1, false)}}) {
    EXPECT_EQ(app.channelWord(w.channel), w.word) << w.channel;
    EXPECT_EQ(app.channelDevice(w.channel, false), w.device) << w.channel;
  }
  EXPECT_EQ(app.channelDevice(6, true), fakeHandle(1, true));
  EXPECT_EQ(app.boardDevice(1, false), fakeHandle(1, false));
  EXPECT_EQ(app.boardDevice(2, false), nullptr);
}

TEST(ChannelNumbering, AliasesFrom257AboveOneHundredTwentyEight) {
  CBoardApiApp app;
  layOutPci(app, {12, 12, 12, 12, 12, 12, 12, 12});
  // Ten boards do not fit eight PCI slots; the numbering itself only needs N and B.
  app.voiceChannels = 120;
  app.boardCount = 10;
  for (int k = 8; k < 10; ++k) app.boardSlot[k] = 7;
  int c = 257;
  EXPECT_EQ(app.validateChannelForAudio(&c), 1);
  EXPECT_EQ(c, 121);
  c = 266;
  EXPECT_EQ(app.validateChannelForAudio(&c), 1);
  EXPECT_EQ(c, 130);
  for (int refused : {131, 200, 256, 267}) {
    c = refused;
    EXPECT_EQ(app.validateChannelForAudio(&c), 0) << refused;
  }
  c = 129;  // a plain number: the board-level channel of the ninth board
  EXPECT_EQ(app.validateChannelForAudio(&c), 1);
  EXPECT_EQ(c, 129);
}

TEST(ChannelNumbering, IsaChannelWords) {
  CBoardApiApp app;
  app.busType = kldsp::kBusIsa;
  app.voiceChannels = 16;
  app.boardCount = 1;
  app.isaSync = fakeHandle(0, false);
  app.isaOverlapped = fakeHandle(0, true);
  EXPECT_EQ(app.channelWord(16), 15);
  EXPECT_EQ(app.channelWord(17), 16);
  EXPECT_EQ(app.channelDevice(17, true), fakeHandle(0, true));
  EXPECT_EQ(app.boardDevice(0, false), fakeHandle(0, false));
}

// The whole number counts: one whose low 16 bits name a channel names none.
TEST(ChannelNumbering, NumbersBeyondSixteenBitsNameNoChannel) {
  CBoardApiApp app;
  layOutPci(app, {4, 4});
  EXPECT_EQ(app.validateChannel(0), 0);
  EXPECT_EQ(app.validateChannel(-1), 0);
  EXPECT_EQ(app.validateChannel(65536 + 3), 0);
  EXPECT_EQ(app.channelDevice(65536 + 3, false), nullptr);
  EXPECT_EQ(app.channelSlot(65536 + 3), nullptr);
  int c = 0;
  EXPECT_EQ(app.validateChannelForAudio(&c), 0);
}

// A slot whose device did not open leaves no gap in the numbering; board
// indices name the boards found, not the slots.
TEST(ChannelNumbering, SlotGap) {
  CBoardApiApp app;
  layOutPci(app, {4, -1, 8});
  EXPECT_EQ(app.voiceChannels, 12);
  EXPECT_EQ(app.boardCount, 2);
  EXPECT_EQ(app.channelDevice(5, false), fakeHandle(2, false));
  EXPECT_EQ(app.channelWord(5), 0);
  EXPECT_EQ(app.channelDevice(14, false), fakeHandle(2, false));
  EXPECT_EQ(app.channelWord(14), 8);
  EXPECT_EQ(app.boardDevice(1, false), fakeHandle(2, false));
}

TEST(ChannelNumbering, NoDriverRefusesEveryChannel) {
  CBoardApiApp app;
  EXPECT_EQ(app.validateChannel(1), 0);
  EXPECT_EQ(app.channelDevice(1, false), nullptr);
  EXPECT_EQ(app.channelSlot(1), nullptr);
}

}  // namespace
