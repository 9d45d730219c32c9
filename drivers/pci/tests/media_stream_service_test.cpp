// Streams through both drivers' services: plays fed by the caller's write
// requests or through the data ring, records read by the caller's requests,
// an underrun when the caller stops feeding and the restart when it feeds
// again, a pause and a resume.
#include "media_service.h"

namespace zrpci_testing {
namespace {

constexpr double kToneDbm0 = -10;

class MediaStreams : public MediaService {
 protected:
  static std::vector<UCHAR> StreamBlock(USHORT ch, const std::vector<UCHAR>& data, USHORT flag = 0, ULONG timeoutMs = 0,
                                        USHORT format = 0) {
    KLDSP_STREAM_REQUEST r{};
    r.channel = ch;
    r.length = flag;
    r.format = format;
    r.operand1 = timeoutMs;
    r.operand2 = ULONG(data.size());
    std::vector<UCHAR> b(KLDSP_STREAM_HEADER + data.size());
    std::memcpy(b.data(), &r, sizeof r);
    std::copy(data.begin(), data.end(), b.begin() + KLDSP_STREAM_HEADER);
    return b;
  }
  static std::vector<UCHAR> Tone(double hz, unsigned ms) {
    return Encode(kMulaw, sbt::sineSamples(hz, kToneDbm0, ms), "");
  }
  DWORD StreamControl(DWORD code, USHORT ch, UCHAR direction, USHORT length, USHORT format = kMulaw) {
    KLDSP_STREAM_REQUEST r{};
    r.channel = ch;
    r.direction = direction;
    r.length = length;
    r.format = format;
    return Call(code, r);
  }
  // A stream read of at most `size` bytes on channel ch (through h, or the
  // fixture's handle) that waits up to timeoutMs; `read` holds what came.
  DWORD StreamRead(USHORT ch, std::vector<UCHAR>& read, DWORD size, ULONG timeoutMs, DWORD& got, HANDLE h = nullptr) {
    KLDSP_STREAM_REQUEST r{};
    r.channel = ch;
    r.length = 1;
    r.operand1 = timeoutMs;
    read.assign(size, 0);
    std::memcpy(read.data(), &r, sizeof r);
    got = 0;
    return Call(IOCTL_KLDSP_L_STREAM_IN, read.data(), size, &got, h);
  }
  std::vector<USHORT> StreamEvents(USHORT ch) {
    std::vector<USHORT> codes;
    for (;;) {
      KLDSP_EVENT_REQUEST r{};
      r.channel = ch;
      r.action = KLDSP_EVENT_TAKE;
      if (Call(IOCTL_KLDSP_L_STREAM_EVENT, r) != 0) return codes;
      codes.push_back(r.event.code);
    }
  }
  // A queued stream request finished within the wait; one that did not is
  // ended by a stream stop.
  bool Finished(Pending& p, USHORT ch, int seconds = 20) {
    const bool finished = kl::testing::waitUntil([&] { return p.done.load(); }, std::chrono::seconds(seconds));
    if (!finished) StreamControl(IOCTL_KLDSP_L_STREAM_STOP, ch, 1, 0);
    p.Wait();
    return finished;
  }
  // The quietest 20 ms frame between the end of one tone and the start of
  // the next: what the line carried while the stream waited.
  static double GapLevel(const std::vector<int16_t>& audio, double before, double after) {
    auto [b0, b1] = ToneSpan(audio, before);
    auto [a0, a1] = ToneSpan(audio, after);
    double loudest = 0;
    for (size_t at = b1; at + 160 <= a0; at += 160)
      loudest = std::max(loudest, kl::sim::line::rms(std::span<const int16_t>(audio).subspan(at, 160)));
    return loudest;
  }
};

// A stream play fed by write requests: each write completes once its data
// has played; when the caller stops feeding, the play stops with an
// underrun, and the next write starts it again. The line carries both
// tones, each whole.
TEST_P(MediaStreams, AWriteFedPlayUnderrunsAndRestartsOnTheNextWrite) {
  auto begin = BufferRequest(0, kMulaw, Term(), {});
  ASSERT_EQ(Run(IOCTL_KLDSP_L_PLAY_STREAM_BUF, begin), 0u);
  ASSERT_TRUE(Listen("trunk1"));
  Events(0);
  seen_.clear();
  auto first = StreamBlock(0, Tone(900, 1000), 0, 10000);
  ASSERT_EQ(Run(IOCTL_KLDSP_L_WRITE_STREAM_BUF, first), 0u);
  ASSERT_TRUE(WaitFor(0, EVT_STREAM_UNDERRUN, 10)) << SeenCodes();
  EXPECT_NE(Seen(EVT_STREAMIN_COMP), nullptr) << SeenCodes();
  kl::clock::sleepForMs(500);  // half a second starved between the two tones
  seen_.clear();
  auto second = StreamBlock(0, Tone(1100, 1000), 0, 10000);
  ASSERT_EQ(Run(IOCTL_KLDSP_L_WRITE_STREAM_BUF, second), 0u);
  ASSERT_TRUE(WaitFor(0, EVT_STREAM_UNDERRUN, 10)) << SeenCodes();
  auto heard = Heard("trunk1");
  EXPECT_EQ(ToneSequence(heard, {900, 1100}), (std::vector<int>{900, 1100}));
  EXPECT_LASTS(ToneMs(heard, 900), 1000);
  EXPECT_LASTS(ToneMs(heard, 1100), 1000);
  KLDSP_CHANNEL_REQUEST stop{0};
  EXPECT_EQ(Call(IOCTL_KLDSP_L_STOP, stop), 0u);
  EXPECT_TRUE(Idle(0));

  // A GSM WAVE stream takes whole 65-byte blocks only.
  auto gsm = BufferRequest(0, kWaveGsm, Term(), {});
  ASSERT_EQ(Run(IOCTL_KLDSP_L_PLAY_STREAM_BUF, gsm), 0u);
  auto odd = StreamBlock(0, std::vector<UCHAR>(100, 0), 0, 2000);
  EXPECT_EQ(Run(IOCTL_KLDSP_L_WRITE_STREAM_BUF, odd), DWORD(KL_RET_INCOMPATIBLE_BUFFERSIZE));
  EXPECT_EQ(Call(IOCTL_KLDSP_L_STOP, stop), 0u);
}

// A stream fed by STREAM_OUT: when its data runs out the line gets the
// format's silence and an underrun is counted; more data plays on; a pause
// holds the play and a resume goes on where it stopped.
TEST_P(MediaStreams, AnOutputStreamPlaysSilenceWhenStarvedAndGoesOnWithMoreData) {
  ASSERT_TRUE(Listen("trunk1"));
  ASSERT_EQ(StreamControl(IOCTL_KLDSP_L_STREAM_START, 0, 1, 0), 0u);
  Events(0);
  seen_.clear();
  auto first = StreamBlock(0, Tone(900, 1000));
  ASSERT_EQ(Run(IOCTL_KLDSP_L_STREAM_OUT, first), 0u);
  // The PCI driver keeps what the request played counted; the ISA driver
  // clears the channel's counters and ring when the request ends.
  if (Isa()) {
    EXPECT_EQ(BytesDone(Status(0)), 0u);
  } else {
    EXPECT_GT(BytesDone(Status(0)), 0u);
  }
  ASSERT_TRUE(WaitFor(0, EVT_STREAM_UNDERRUN, 10)) << SeenCodes();
  kl::clock::sleepForMs(500);  // half a second starved between the two tones

  seen_.clear();
  auto second = Start(IOCTL_KLDSP_L_STREAM_OUT, StreamBlock(0, Tone(1100, 1000)));
  ASSERT_TRUE(Finished(*second, 0, 10)) << "more data after an underrun plays";
  EXPECT_EQ(second->status, 0u);
  ASSERT_TRUE(WaitFor(0, EVT_STREAM_UNDERRUN, 10)) << SeenCodes();
  kl::clock::sleepForMs(300);  // starved again a while

  auto third = Start(IOCTL_KLDSP_L_STREAM_OUT, StreamBlock(0, Tone(900, 2000)));
  kl::clock::sleepForMs(1000);  // half the third write plays before the pause
  KLDSP_CHANNEL_REQUEST ch0{0};
  ASSERT_EQ(Call(IOCTL_KLDSP_L_STREAM_PAUSE, ch0), 0u);
  kl::clock::sleepForMs(600);  // the pause's time
  ASSERT_EQ(Call(IOCTL_KLDSP_L_STREAM_RESUME, ch0), 0u);
  ASSERT_TRUE(Finished(*third, 0)) << "a resumed stream plays on";
  EXPECT_EQ(third->status, 0u);
  auto streamCodes = StreamEvents(0);
  EXPECT_NE(std::find(streamCodes.begin(), streamCodes.end(), USHORT(EVT_STREAMOUT_COMP)), streamCodes.end());
  kl::clock::sleepForMs(300);  // the end of the play crosses the line before the stop
  EXPECT_EQ(StreamControl(IOCTL_KLDSP_L_STREAM_STOP, 0, 1, 0), 0u);

  auto heard = Heard("trunk1");
  EXPECT_EQ(ToneSequence(heard, {900, 1100}), (std::vector<int>{900, 1100, 900}));
  EXPECT_LASTS(ToneMs(heard, 1100), 1000);
  EXPECT_LT(GapLevel(heard, 900, 1100), 100.0) << "the underrun plays the format's silence";
  // The third write plays around the pause; what the DSP held when it
  // paused (at most its two halves, 400 ms of mu-law) is not played again.
  const auto [from1100, to1100] = ToneSpan(heard, 1100);
  std::vector<int16_t> after(heard.begin() + long(to1100), heard.end());
  auto [from, to] = ToneSpan(after, 900);
  EXPECT_NEAR(double(to - from) / 8, 2400, 500);
  unsigned toneFrames = 0;
  for (size_t at = from; at + 160 <= to; at += 160)
    toneFrames += sbt::sineSnr(std::span<const int16_t>(after).subspan(at, 160), 900) > 10;
  EXPECT_GE(toneFrames * 20, 2000u - 400 - 150);
  EXPECT_LE(toneFrames * 20, 2000u + 100);
}

// A stream play through the data ring: the caller's data goes into the ring
// at once (a full ring takes no more), and a drain stop ends the play when
// the ring has played out, with the end of the stream.
TEST_P(MediaStreams, ARingFedPlayEndsWhenTheRingHasDrained) {
  ASSERT_TRUE(Listen("trunk1"));
  Events(0);
  seen_.clear();
  ASSERT_EQ(StreamControl(IOCTL_KLDSP_L_STREAM_START, 0, 1, 1), 0u);
  const auto tone = Tone(1000, 1500);
  size_t fed = 0;
  const auto end = Clock::now() + std::chrono::seconds(20);
  while (fed < tone.size() && Clock::now() < end) {
    const size_t n = std::min<size_t>(1600, tone.size() - fed);
    auto chunk = StreamBlock(0, std::vector<UCHAR>(tone.begin() + long(fed), tone.begin() + long(fed + n)), 1);
    const DWORD status = Run(IOCTL_KLDSP_L_STREAM_OUT, chunk);
    if (status == 0) {
      fed += n;
    } else {
      ASSERT_EQ(status, DWORD(KL_XRET_QFILL));
      kl::clock::sleepForMs(100);  // the writer's pace when the ring is full
    }
  }
  ASSERT_EQ(fed, tone.size());
  ASSERT_EQ(StreamControl(IOCTL_KLDSP_L_STREAM_STOP, 0, 1, 1), 0u) << "drain";
  ASSERT_TRUE(WaitFor(0, EVT_STREAM_END, 10)) << SeenCodes();
  auto heard = Heard("trunk1");
  EXPECT_LASTS(ToneMs(heard, 1000), 1500);  // every byte fed played
}

// A stream record read by the caller: each read returns its length of what
// the line carried, the reads one after the other holding the tone without
// a gap; a stream stop ends the record with the end of the stream. The
// channel reports the driver's number of the stream-record state.
TEST_P(MediaStreams, AStreamRecordDeliversTheLineToEachRead) {
  ASSERT_TRUE(PlayInto("trunk2", sbt::sineSamples(1000, kToneDbm0, 6000)));
  auto begin = BufferRequest(1, kMulaw, Term(), {});
  ASSERT_EQ(Run(IOCTL_KLDSP_L_REC_STREAM_BUF, begin), 0u);
  EXPECT_EQ(Status(1).state, Isa() ? 66 : 65);
  std::vector<UCHAR> recorded;
  for (int i = 0; i < 4; ++i) {
    KLDSP_STREAM_REQUEST r{};
    r.channel = 1;
    r.operand1 = 5000;
    std::vector<UCHAR> read(4000, 0);
    std::memcpy(read.data(), &r, sizeof r);
    DWORD got = 0;
    ASSERT_EQ(Run(IOCTL_KLDSP_L_READ_STREAM_BUF, read, &got), 0u);
    ASSERT_EQ(got, 4000u);
    recorded.insert(recorded.end(), read.begin(), read.end());
  }
  Events(1);
  seen_.clear();
  ASSERT_EQ(StreamControl(IOCTL_KLDSP_L_STREAM_STOP, 1, 2, 0), 0u);
  ASSERT_TRUE(WaitFor(1, EVT_STREAM_END, 5)) << SeenCodes();
  EXPECT_TRUE(Idle(1));
  auto audio = Decode(kMulaw, recorded);
  auto tone = Measure(audio, 1000);
  EXPECT_NEAR(tone.hz, 1000, 5);
  EXPECT_NEAR(tone.dbm0, kToneDbm0, 1.5);
  EXPECT_GE(tone.ms, 1800u) << "the reads follow each other without a gap";

  KLDSP_STREAM_REQUEST notRecording{};
  notRecording.channel = 1;
  std::vector<UCHAR> read(64, 0);
  std::memcpy(read.data(), &notRecording, sizeof notRecording);
  EXPECT_EQ(Run(IOCTL_KLDSP_L_READ_STREAM_BUF, read), DWORD(KL_RET_NOT_AVAILABLE));
}

// A stream record collected in the ring: reads with a time-out take what
// has come, until the caller has the length it wants.
TEST_P(MediaStreams, ARingCollectedRecordIsReadAsItComes) {
  ASSERT_TRUE(PlayInto("trunk2", sbt::sineSamples(1100, kToneDbm0, 6000)));
  ASSERT_EQ(StreamControl(IOCTL_KLDSP_L_STREAM_START, 1, 2, 1), 0u);
  std::vector<UCHAR> recorded;
  const auto end = Clock::now() + std::chrono::seconds(20);
  while (recorded.size() < 12000 && Clock::now() < end) {
    std::vector<UCHAR> read;
    DWORD got = 0;
    const DWORD status = StreamRead(1, read, 1600, 200, got);
    if (status == 0) {
      recorded.insert(recorded.end(), read.begin(), read.begin() + got);
    } else {
      ASSERT_EQ(status, DWORD(KL_XRET_QEMPTY));
    }
  }
  ASSERT_EQ(StreamControl(IOCTL_KLDSP_L_STREAM_STOP, 1, 2, 1), 0u);
  ASSERT_GE(recorded.size(), 12000u);
  auto tone = Measure(Decode(kMulaw, recorded), 1100);
  EXPECT_NEAR(tone.hz, 1100, 5);
  EXPECT_NEAR(tone.dbm0, kToneDbm0, 1.5);
  EXPECT_GE(tone.ms, 1400u);
}

// Reads of one stream record from several callers at once: each read
// returns the whole length it asked for or nothing, and a stream stop that
// comes while reads wait ends them and leaves the channel idle.
TEST_P(MediaStreams, ConcurrentReadsOfOneStreamEachTakeWholeBlocks) {
  ASSERT_TRUE(PlayInto("trunk2", sbt::sineSamples(1100, kToneDbm0, 6000)));
  ASSERT_EQ(StreamControl(IOCTL_KLDSP_L_STREAM_START, 1, 2, 1), 0u);
  constexpr DWORD kBlock = 800;
  constexpr size_t kReaders = 4;
  std::atomic<bool> stop{false};
  std::atomic<unsigned> blocks{0}, odd{0};
  std::vector<std::thread> readers;
  for (size_t i = 0; i < kReaders; ++i) {
    readers.emplace_back([&] {
      HANDLE h = Open(0);
      while (!stop) {
        std::vector<UCHAR> read;
        DWORD got = 0;
        const DWORD status = StreamRead(1, read, kBlock, 300, got, h);
        if (status == 0 && got == kBlock) {
          ++blocks;
        } else if (status != DWORD(KL_XRET_QEMPTY)) {
          ++odd;
        }
      }
      CloseHandle(h);
    });
  }
  EXPECT_TRUE(kl::testing::waitUntil([&] { return blocks >= 20; }, std::chrono::seconds(20)));
  EXPECT_EQ(StreamControl(IOCTL_KLDSP_L_STREAM_STOP, 1, 2, 1), 0u);
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(odd, 0u) << "every read took a whole block or none";
  EXPECT_TRUE(Idle(1));
}

// A client that goes while its ring-collected record runs: the cleanup of
// its file ends the stream as the deferred routine serves it. Another
// caller then reads at most what was left in the ring, and the stream's
// end is among its events.
TEST_P(MediaStreams, AClientThatGoesWhileItsStreamRecordRunsEndsTheStream) {
  ASSERT_TRUE(PlayInto("trunk2", sbt::sineSamples(1100, kToneDbm0, 6000)));
  std::vector<UCHAR> read;
  // A running stream fills a block in 100 ms.
  auto readBlock = [&](HANDLE h, DWORD& got) { return StreamRead(1, read, 800, 200, got, h); };
  for (unsigned round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    HANDLE h = Open(0);
    KLDSP_STREAM_REQUEST start{};
    start.channel = 1;
    start.direction = 2;
    start.length = 1;
    start.format = kMulaw;
    ASSERT_EQ(Call(IOCTL_KLDSP_L_STREAM_START, &start, sizeof start, nullptr, h), 0u);
    unsigned blocks = 0;
    const auto end = Clock::now() + std::chrono::seconds(20);
    for (DWORD got; blocks < 2 + round && Clock::now() < end;) blocks += readBlock(h, got) == 0 && got != 0;
    ASSERT_EQ(blocks, 2 + round);
    CloseHandle(h);
    EXPECT_TRUE(Idle(1));
    DWORD status = 0, got = 0;
    unsigned left = 0;
    while (left < 20 && (status = readBlock(nullptr, got)) == 0) ++left;
    EXPECT_EQ(status, DWORD(KL_XRET_QEMPTY)) << left << " blocks read after the client went";
    const auto events = StreamEvents(1);
    EXPECT_NE(std::find(events.begin(), events.end(), USHORT(EVT_STREAM_END)), events.end());
  }
}

KL_BOTH_DRIVERS(MediaStreams);

}  // namespace
}  // namespace zrpci_testing
