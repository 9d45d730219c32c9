// How records and plays end, through both drivers' services: a digit, the time
// limit, the byte limit, silence, the end of the file and the far end's loop
// drop, each with its event, and a record's file holding what came before.
#include <functional>

#include "media_service.h"

namespace zrpci_testing {
namespace {

constexpr double kToneHz = 1000;
constexpr double kToneDbm0 = -10;
constexpr ULONG kMulawPerSecond = 8192;  // the trims' rate of mu-law

std::vector<int16_t> Concat(std::initializer_list<std::vector<int16_t>> parts) {
  std::vector<int16_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A party that answers at the first ring, talks and hangs up.
const char kParties[] = R"(
[party hangs-up]
number = 5552101
answer-after = 1
media = voice
hangup-after = 3000
)";

class MediaEndings : public MediaService {
 protected:
  std::string WorldText() const override { return kParties; }

  // Channel 2 calls the party and waits for its answer.
  void CallTheParty() {
    ASSERT_EQ(Hook(2, 0), 0u);
    ASSERT_EQ(Dial(2, "5552101"), 0u);
    ASSERT_TRUE(kl::test::waitForWorldState("hangs-up", "connected", std::chrono::seconds(30)))
        << "the party did not answer: " << kl::test::worldState("hangs-up");
  }
};

struct RecordEnding {
  const char* name;
  void (*term)(KLDSP_TERM_BLOCK&);
  std::vector<int16_t> (*feed)();  // into the recording channel's line; null: a call
  USHORT event;
  ULONG trim;                     // cut from the end of the recording, twice, when the ring holds it
  double minSeconds, maxSeconds;  // of the recording
  bool toneToTheEnd;              // what the file keeps is all tone
  unsigned stopAfterMs = 0;       // the application stops the channel
};

// Channel 1 records mu-law from its line (channel 2 from a call for the loop
// drop); each record ends with its event, and the file holds every byte
// recorded before the end (the blocks the DSP sends until it has stopped
// included), less the trim of its ending; a byte limit cuts at the limit.
TEST_P(MediaEndings, ARecordEndsWithItsEventAndKeepsWhatCameBefore) {
  const RecordEnding cases[] = {
      {"digit",
       [](KLDSP_TERM_BLOCK& t) {
         t.TermDigit = '5';
         t.MaxTime = 20;
       },
       [] {
         return Concat({sbt::sineSamples(kToneHz, kToneDbm0, 1500), DtmfSamples("5"),
                        sbt::sineSamples(kToneHz, kToneDbm0, 3000)});
       },
       EVT_TERMDIGIT, kMulawPerSecond / 4, 0.6, 2.2, true},
      {"time limit", [](KLDSP_TERM_BLOCK& t) { t.MaxTime = 1; },
       [] { return sbt::sineSamples(kToneHz, kToneDbm0, 4000); }, EVT_MAXTIME, 0, 0.5, 1.6, true},
      {"byte limit",
       [](KLDSP_TERM_BLOCK& t) {
         SetMaxBytes(t, 6000);
         t.MaxTime = 20;
       },
       [] { return sbt::sineSamples(kToneHz, kToneDbm0, 4000); }, EVT_MAXBYTES, 0, 0.74, 0.8, true},
      {"silence",
       [](KLDSP_TERM_BLOCK& t) {
         t.MaxSilence = 1;
         t.MaxTime = 20;
       },
       [] { return sbt::sineSamples(kToneHz, kToneDbm0, 1500); }, EVT_MAX_SILENCE, kMulawPerSecond / 2, 0.9, 3.5,
       false},
      {"loop drop",
       [](KLDSP_TERM_BLOCK& t) {
         t.CpmMode = 1;
         t.TermMask = 0x0001;
         t.MaxTime = 20;
       },
       nullptr, EVT_LOOP_STOP, 0, 1.0, 3.5, false},
      {"stop", [](KLDSP_TERM_BLOCK& t) { t.MaxTime = 20; }, [] { return sbt::sineSamples(kToneHz, kToneDbm0, 4000); },
       EVT_STOP, 0, 0.5, 1.6, true, 1000},
  };
  for (const RecordEnding& c : cases) {
    SCOPED_TRACE(c.name);
    const USHORT ch = c.feed ? 1 : 2;
    if (c.feed) {
      ASSERT_TRUE(PlayInto("trunk2", c.feed()));
    } else {
      CallTheParty();
    }
    const std::string path = PathOf(std::string("ending_") + c.name + ".ul");
    std::remove(path.c_str());
    KLDSP_TERM_BLOCK term = Term();
    c.term(term);
    Events(ch);
    seen_.clear();
    auto rec = Start(IOCTL_KLDSP_L_REC_DISK, FileRequest(ch, path, kMulaw, term));
    if (c.stopAfterMs != 0) {
      kl::clock::sleepForMs(c.stopAfterMs);  // the application stops it after this time
      KLDSP_CHANNEL_REQUEST stop{ch};
      EXPECT_EQ(Call(IOCTL_KLDSP_L_STOP, stop), 0u);
    }
    rec->Wait();
    // A stop cancels the channel's requests; the record's file is complete.
    EXPECT_EQ(rec->status, c.stopAfterMs != 0 ? DWORD(ERROR_OPERATION_ABORTED) : 0u);
    ASSERT_TRUE(WaitFor(ch, EVT_IO_COMPLETED)) << SeenCodes();
    ASSERT_NE(Seen(c.event), nullptr) << SeenCodes();
    EXPECT_EQ(Seen(EVT_IO_COMPLETED)->value, c.event) << SeenCodes();

    const ULONG done = BytesDone(Status(ch));
    const auto file = ReadAll(path);
    SCOPED_TRACE("recorded " + std::to_string(done) + " bytes, the file holds " + std::to_string(file.size()));
    if (c.event == EVT_MAXBYTES) {
      EXPECT_EQ(file.size(), 6000u) << "the limit, though the DSP sent more before it stopped";
    } else if (c.trim != 0 && file.size() != done) {
      EXPECT_EQ(file.size() + size_t(2) * c.trim, done) << "the ending's trim";
    } else {
      EXPECT_EQ(file.size(), done);
    }
    EXPECT_GE(double(done), c.minSeconds * 8000);
    EXPECT_LE(double(done), c.maxSeconds * 8000);
    if (c.feed) {
      const auto audio = Decode(kMulaw, file);
      const unsigned toneMs = ToneMs(audio, kToneHz);
      EXPECT_GE(toneMs, 400u);
      if (c.toneToTheEnd) {
        EXPECT_GE(toneMs + 300, audio.size() / 8) << "the tone up to the end";
      }
    }
    if (!c.feed) {
      Hook(2, 1);
    }
  }
}

// A record armed to start on voice keeps what came before: it starts when
// the line carries sound, with the start event, and its file begins with
// the pre-trigger's half second of the quiet line before the sound.
TEST_P(MediaEndings, ARecordArmedOnVoiceStartsWithThePreTrigger) {
  const std::string path = PathOf("armed.ul");
  std::remove(path.c_str());
  KLDSP_TERM_BLOCK term = Term();
  term.StartControl = 0x10;
  term.PreTrigger = 500;
  SetMaxBytes(term, 12000);
  Events(1);
  seen_.clear();
  auto rec = Start(IOCTL_KLDSP_L_REC_DISK, FileRequest(1, path, kMulaw, term));
  // Armed before the line carries anything: a second of quiet, then the tone.
  ASSERT_TRUE(kl::testing::waitUntil([&] { return State(1) == CHST_REC_FILE_WAIT; }, std::chrono::seconds(10)))
      << "the record was not armed: state " << int(State(1));
  ASSERT_TRUE(PlayInto("trunk2", Concat({std::vector<int16_t>(8000, 0), sbt::sineSamples(kToneHz, kToneDbm0, 3000)})));
  rec->Wait();
  EXPECT_EQ(rec->status, 0u);
  ASSERT_TRUE(WaitFor(1, EVT_IO_COMPLETED)) << SeenCodes();
  EXPECT_NE(Seen(EVT_VOICE_RECORD), nullptr) << SeenCodes();
  EXPECT_EQ(Seen(EVT_IO_COMPLETED)->value, EVT_MAXBYTES) << SeenCodes();
  const auto audio = Decode(kMulaw, ReadAll(path));
  ASSERT_EQ(audio.size(), 12000u);
  const auto [first, last] = ToneSpan(audio, kToneHz);
  EXPECT_NEAR(double(first) / 8, 500, 120) << "the pre-trigger before the voice";
  EXPECT_EQ(last, audio.size()) << "the tone from there on";
}

struct PlayEnding {
  const char* name;
  void (*term)(KLDSP_TERM_BLOCK&);
  bool digit;  // a digit comes from the line after 1 s
  USHORT event;
  unsigned heardMs;
};

// Channel 0 plays a 3 s tone: to its end, or cut by a digit from its line,
// by its time limit or by its byte limit, each with its event; the line
// carries the tone until then.
TEST_P(MediaEndings, APlayEndsWithItsEvent) {
  const PlayEnding cases[] = {
      {"end of file", [](KLDSP_TERM_BLOCK&) {}, false, EVT_EOF, 3000},
      {"digit", [](KLDSP_TERM_BLOCK& t) { t.TermDigit = '@'; }, true, EVT_TERMDIGIT, 1100},
      {"time limit", [](KLDSP_TERM_BLOCK& t) { t.MaxTime = 1; }, false, EVT_MAXTIME, 1000},
      {"byte limit", [](KLDSP_TERM_BLOCK& t) { SetMaxBytes(t, 12000); }, false, EVT_MAXBYTES, 1500},
  };
  for (const PlayEnding& c : cases) {
    SCOPED_TRACE(c.name);
    // Each play its own tone: what the line still carries of one is not
    // taken for the next.
    const double toneHz = (&c - cases) % 2 ? 1100 : 900;
    const std::string path = PathOf("three_seconds.ul");
    WriteAll(path, Encode(kMulaw, sbt::sineSamples(toneHz, kToneDbm0, 3000), Scratch()));
    KLDSP_TERM_BLOCK term = Term();
    c.term(term);
    ASSERT_TRUE(Listen("trunk1"));
    Events(0);
    seen_.clear();
    auto play = Start(IOCTL_KLDSP_L_PLAY_DISK, FileRequest(0, path, kMulaw, term));
    if (c.digit) {
      // The digit comes half a second into the play (the time it cuts the
      // play at is what the case measures).
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      ASSERT_TRUE(PlayInto("trunk1", DtmfSamples("7")));
    }
    play->Wait();
    EXPECT_EQ(play->status, 0u);
    ASSERT_TRUE(WaitFor(0, EVT_IO_COMPLETED, 5)) << SeenCodes();
    ASSERT_NE(Seen(c.event), nullptr) << SeenCodes();
    EXPECT_EQ(Seen(EVT_IO_COMPLETED)->value, c.event);
    const unsigned heard = ToneMs(Heard("trunk1"), toneHz);
    EXPECT_NEAR(double(heard), double(c.heardMs), c.digit ? 600.0 : 350.0);
  }

  // An empty file ends its play at once, with the end of the file.
  const std::string empty = PathOf("empty.ul");
  WriteAll(empty, {});
  Events(0);
  seen_.clear();
  auto play = FileRequest(0, empty, kMulaw, Term());
  EXPECT_EQ(Run(IOCTL_KLDSP_L_PLAY_DISK, play), 0u);
  ASSERT_TRUE(WaitFor(0, EVT_IO_COMPLETED, 5)) << SeenCodes();
  EXPECT_EQ(Seen(EVT_IO_COMPLETED)->value, EVT_EOF) << SeenCodes();
}

// Plays queued on one channel run one after the other in the order they
// came; with the list rule, a play a digit cuts short abandons the plays
// queued behind it.
TEST_P(MediaEndings, QueuedPlaysRunInTurnAndADigitAbandonsTheList) {
  const double tones[] = {900, 1100, 1300};
  std::vector<std::string> paths;
  for (double hz : tones) {
    paths.push_back(PathOf("queued_" + std::to_string(int(hz)) + ".ul"));
    WriteAll(paths.back(), Encode(kMulaw, sbt::sineSamples(hz, kToneDbm0, 1500), Scratch()));
  }
  HANDLE h = Open(FILE_FLAG_OVERLAPPED);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  struct Queued {
    std::vector<UCHAR> block;
    OVERLAPPED ov{};
  };
  // Queues the three plays on one handle, in order; their statuses.
  auto playAll = [&](const KLDSP_TERM_BLOCK& term, const std::function<void()>& meanwhile) {
    std::vector<Queued> q(3);
    for (size_t i = 0; i < q.size(); ++i) {
      q[i].block = FileRequest(0, paths[i], kMulaw, term);
      q[i].ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
      DWORD n = 0;
      EXPECT_FALSE(DeviceIoControl(h, IOCTL_KLDSP_L_PLAY_DISK, q[i].block.data(), DWORD(q[i].block.size()),
                                   q[i].block.data(), DWORD(q[i].block.size()), &n, &q[i].ov));
      EXPECT_EQ(GetLastError(), DWORD(ERROR_IO_PENDING));
    }
    meanwhile();
    std::vector<DWORD> statuses;
    for (auto& e : q) {
      DWORD n = 0;
      statuses.push_back(GetOverlappedResult(h, &e.ov, &n, TRUE) ? 0 : GetLastError());
      CloseHandle(e.ov.hEvent);
    }
    return statuses;
  };

  ASSERT_TRUE(Listen("trunk1"));
  auto statuses = playAll(Term(), [] {});
  EXPECT_EQ(statuses, (std::vector<DWORD>{0, 0, 0}));
  auto heard = Heard("trunk1");
  EXPECT_EQ(ToneSequence(heard, {900, 1100, 1300}), (std::vector<int>{900, 1100, 1300}));
  for (double hz : tones) {
    SCOPED_TRACE(hz);
    EXPECT_LASTS(ToneMs(heard, hz), 1500);
  }

  KLDSP_TERM_BLOCK term = Term();
  term.TermDigit = '@';
  term.TermControl = 0x01;
  ASSERT_TRUE(Listen("trunk1"));
  statuses = playAll(term, [&] {
    kl::clock::sleepForMs(500);  // the digit comes half a second into the first play
    ASSERT_TRUE(PlayInto("trunk1", DtmfSamples("3")));
  });
  const DWORD cancelled = ERROR_OPERATION_ABORTED;
  EXPECT_EQ(statuses, (std::vector<DWORD>{cancelled, cancelled, cancelled}));
  heard = Heard("trunk1");
  EXPECT_EQ(ToneSequence(heard, {900, 1100, 1300}), (std::vector<int>{900}));
  EXPECT_LT(ToneMs(heard, 900), 1300u) << "cut short by the digit";
  CloseHandle(h);
}

KL_BOTH_DRIVERS(MediaEndings);

}  // namespace
}  // namespace zrpci_testing
