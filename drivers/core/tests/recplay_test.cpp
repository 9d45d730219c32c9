// Record and play between files and the data ring: the format table, WAVE
// headers, file and index play starts, flushes with reserve, trims and the
// header patch; recorded files checked by an audio tool and played back.
#include <unistd.h>

#include <spandsp.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "klcore/kl_gsm.h"
#include "klcore/kl_media_format.h"
#include "klcore/kl_misc.h"
#include "klcore/kl_recplay.h"
#include "kldsp/kldsp_events.h"
#include "kldsp/kldsp_status.h"
#include "media_fixture.h"

namespace {

// Both writers store the low byte first, as RIFF fields need, and overwrite bytes in place: the
// vector must already reach past the field, since nothing here grows it or checks the index. A
// value too wide for two bytes loses its upper part.
void Put16(std::vector<UCHAR>& b, size_t at, ULONG v) {
  for (int i = 0; i < 2; ++i) b[at + i] = UCHAR(v >> (8 * i));
}
void Put32(std::vector<UCHAR>& b, size_t at, ULONG v) {
  for (int i = 0; i < 4; ++i) b[at + i] = UCHAR(v >> (8 * i));
}

// A chunk of a RIFF file: its id and body (an odd body gets its pad byte).
struct Chunk {
  // Riff copies exactly four bytes of the id, so shorter names carry their trailing space, as in
  // "fmt " and "cue ".
  std::string id;
  std::vector<UCHAR> body;
};

// Builds the file front to back and fills in the size at offset 4 last, when the length is known.
// A 16-byte fmt chunk and 100 bytes of data give 12 + 24 + 108 = 144 bytes, so that field reads
// 136.
std::vector<UCHAR> Riff(const std::vector<Chunk>& chunks, const char* form = "WAVE") {
  std::vector<UCHAR> f(12);
  std::memcpy(f.data(), "RIFF", 4);
  std::memcpy(f.data() + 8, form, 4);
  for (const Chunk& c : chunks) {
    std::vector<UCHAR> head(8);
    std::memcpy(head.data(), c.id.data(), 4);
    Put32(head, 4, ULONG(c.body.size()));
    f.insert(f.end(), head.begin(), head.end());
    f.insert(f.end(), c.body.begin(), c.body.end());
    // The pad byte follows the body but is not counted in the chunk's size, so a reader has to
    // round an odd size up to find the next header: a 33-byte LIST takes 8 + 33 + 1 = 42 bytes.
    if (c.body.size() % 2) f.push_back(0);
  }
  Put32(f, 4, ULONG(f.size() - 8));
  return f;
}

// A plain fmt chunk: tag, channels, rate, bits; block align from them.
Chunk Fmt(USHORT tag, USHORT bits, ULONG rate = 8000, USHORT channels = 1) {
  std::vector<UCHAR> b(16);
  // Tag 49 is GSM 6.10, which the callers pass with 0 bits, so the usual product would give an
  // align of 0. It is stored in 65-byte blocks of 320 samples: 8000 / 320 = 25 blocks a second,
  // and 25 * 65 = 1625 bytes a second.
  const USHORT align = tag == 49 ? 65 : USHORT(channels * bits / 8);
  Put16(b, 0, tag);
  Put16(b, 2, channels);
  Put32(b, 4, rate);
  Put32(b, 8, tag == 49 ? 1625 : rate * align);
  Put16(b, 12, align);
  Put16(b, 14, bits);
  // The GSM form has an extension: the word at 16 gives its length, 2, and the word at 18 the
  // samples per block. The chunk grows to 20 bytes, so whatever follows it lies 4 bytes further
  // on.
  if (tag == 49) {
    b.resize(20);
    Put16(b, 16, 2);
    Put16(b, 18, 320);
  }
  return {"fmt ", b};
}

// A WAVE_FORMAT_EXTENSIBLE fmt chunk of a subformat tag.
Chunk FmtExtensible(USHORT subTag, USHORT bits, bool standardGuid = true) {
  Chunk c = Fmt(0xFFFE, bits);
  c.body.resize(40);
  // 22 is what follows this size word: 40 bytes less the first 18.
  Put16(c.body, 16, 22);
  Put16(c.body, 18, bits);
  Put32(c.body, 20, 4);  // front centre
  // The subformat is a 16-byte GUID at offset 24. Its first two bytes hold the plain format tag,
  // and the suffix copied below fills the other 14, up to the chunk's end at 40.
  Put16(c.body, 24, subTag);
  const UCHAR suffix[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
  std::memcpy(c.body.data() + 26, suffix, sizeof suffix);
  // Only the last byte changes, so the tag at 24 still reads as a known one; a walk that looked at
  // the tag alone would accept this file.
  if (!standardGuid) c.body[39] ^= 0xFF;
  return c;
}

// The 44-byte header of an 8 kHz mono file of the tag, then its data.
std::vector<UCHAR> WaveFile(USHORT tag, const std::vector<UCHAR>& audio) {
  // 12 bytes of RIFF header, 24 of fmt and 8 of data header put the audio at 44 and the data size
  // at 40. Tests below patch and read these offsets directly.
  return Riff({Fmt(tag, tag == 1 ? 16 : 8), {"data", audio}});
}

ULONG U32(const std::vector<UCHAR>& v, size_t at) {
  // The top byte is widened before its shift: as an int, a byte of 0x80 or more shifted by 24
  // would not fit.
  return ULONG(v[at] | v[at + 1] << 8 | v[at + 2] << 16 | ULONG(v[at + 3]) << 24);
}

// Works on channel 0 and calls the record and play functions itself, taking the part of the
// scheduler, which refills and flushes the ring, and of the DSP, which drains or fills it. A test
// therefore decides when each of these steps happens.
class RecPlay : public MediaBoard {
 protected:
  std::string PathOf(const std::string& name) {
    // The process id keeps test processes that run at the same time from sharing a file.
    return ::testing::TempDir() + "recplay_" + std::to_string(getpid()) + "_" + name;
  }
  void WriteFile(const std::string& path, const std::vector<UCHAR>& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  std::vector<UCHAR> ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<UCHAR>((std::istreambuf_iterator<char>(f)), {});
  }
  void Open(const std::string& path, ULONG mode) {
    // A recording begins without a leftover file of the same name, so the sizes checked afterwards
    // come from this run alone.
    if (mode == KL_FILE_WRITE) std::remove(path.c_str());
    // Each byte becomes one UTF-16 unit, which is right for ASCII paths only.
    std::u16string name(path.begin(), path.end());
    NTSTATUS status = STATUS_SUCCESS;
    KlChanRec(ctx(), 0)->fileHandle = KlOpenFile(name.c_str(), mode, &status);
    ASSERT_NE(KlChanRec(ctx(), 0)->fileHandle, nullptr) << path;
  }
  void Close() { KlCloseChannelFile(KlChanRec(ctx(), 0)); }
  // Sets up the channel but starts nothing: the test calls KlRecPlay_Play or KlRecPlay_PlayIndex
  // afterwards and checks its result.
  void StartPlay(const std::string& path, USHORT format, UCHAR state = CHST_PLAY_FILE) {
    Open(path, KL_FILE_READ);
    ext()->status.state = state;
    ext()->op.codingFormat = format;
  }
  // Plays the ring out through the DSP's halves; returns what the DSP got.
  std::vector<UCHAR> PlayOut() {
    std::vector<UCHAR> out;
    // Each round does a refill if one was asked for, then has the DSP want one half, 0 and 1 in
    // turn, and copies the answer. This loop raises moreFlags only to 1, at the end of the data;
    // it leaves once the driver has moved it to 2 or more. The limit of 1000 rounds makes a
    // stalled play fail its comparison instead of hanging.
    for (int i = 0; i < 1000 && ext()->op.moreFlags < 2; ++i) {
      if (ext()->op.bufRequest == 1) {
        ULONG got = 0;
        if (KlRecPlay_ReadBuf(ctx(), 0, &got) == KL_READ_END) ext()->op.moreFlags = 1;
        ext()->op.bufRequest = 0;
      }
      // Sent is compared by length before and after, because a round without an answer would
      // otherwise copy the previous half a second time.
      size_t before = Sent(hapi::HAPI_PLAY_DATA).size();
      PlayWanted(0, i & 1, 800);
      auto answers = Sent(hapi::HAPI_PLAY_DATA);
      if (answers.size() > before) {
        // The answer gives its length in 16-bit words, hence the doubling to bytes.
        auto half = Half(0, i & 1, answers.back().words[4] * 2u);
        out.insert(out.end(), half.begin(), half.end());
      }
      // An empty ring while the end is still unseen asks for one more read, which brings either
      // data or KL_READ_END; the next round carries it out.
      if (Stored() == 0 && ext()->op.moreFlags == 0) ext()->op.bufRequest = 1;
    }
    return out;
  }
  void StartRecord(const std::string& path, USHORT format) {
    Open(path, KL_FILE_WRITE);
    ext()->status.state = CHST_REC_FILE;
    ext()->op.codingFormat = format;
    ASSERT_EQ(KlRecPlay_Record(ctx(), 0), STATUS_SUCCESS);
  }
  // Feeds DSP-side bytes through the ring, flushing as the scheduler does.
  void RecordBytes(const std::vector<UCHAR>& bytes) {
    // 1632 bytes are 816 samples of 16 bits or 48 GSM slots of 34 bytes, so no sample or slot is
    // split between two flushes. FALSE marks a flush that is not the last.
    for (size_t at = 0; at < bytes.size(); at += 1632) {
      size_t n = std::min<size_t>(1632, bytes.size() - at);
      PutRing(0, std::vector<UCHAR>(bytes.begin() + long(at), bytes.begin() + long(at + n)));
      ASSERT_EQ(KlRecPlay_WriteBuf(ctx(), 0, FALSE), ULONG(KL_WRITE_DONE));
    }
  }
  void Finish(USHORT termCode = EVT_STOP) {
    // The ending code must be in place before the last flush, because the trim depends on it: the
    // trim tests pass EVT_TERMDIGIT here. The file is read back only after the close.
    ext()->op.termCode = termCode;
    ASSERT_EQ(KlRecPlay_WriteBuf(ctx(), 0, TRUE), ULONG(KL_WRITE_DONE));
    Close();
  }
};

TEST_F(RecPlay, UnknownCodingFormatsTakeTheConfiguredDefault) {
  ctx()->defaultFormat = 2048;
  // A known code must come back as itself. One missing from the table would come back as the
  // default, 2048, and fail here, 2048 itself aside.
  for (USHORT code : {16, 32, 34, 37, 38, 49, 256, 512, 1024, 2048, 4660})
    EXPECT_EQ(KlRecPlay_GetFormat(ctx(), 0, code), code);
  for (USHORT code : {0, 1234, 64, 0x8000}) EXPECT_EQ(KlRecPlay_GetFormat(ctx(), 0, code), 2048);
}

// Headers walked by their chunk sizes, and the forms each WAVE coding format
// plays; offsets count from the play's start in the file.
TEST_F(RecPlay, WaveHeadersAreWalkedByTheirChunksAndCheckedAgainstTheFormat) {
  const std::vector<UCHAR> audio(100, 0x55);
  const Chunk data{"data", audio};
  const Chunk fact{"fact", {0x40, 0x1F, 0, 0}};
  const Chunk list{"LIST", std::vector<UCHAR>(33, 'i')};  // odd: padded
  std::vector<Chunk> manyChunks{Fmt(1, 16)};
  // Each of these chunks takes 8 + 1 + 1 pad = 10 bytes, so 300 of them move the audio from 44 to
  // 3044. A walk that forgot the pad byte would lose its place at the first one.
  for (int i = 0; i < 300; ++i) manyChunks.push_back({"junk", {UCHAR(i)}});
  manyChunks.push_back(data);
  std::vector<Chunk> tooManyChunks{Fmt(1, 16)};
  // The fmt chunk counts towards the limit, so resizing fills the list to exactly
  // KLDSP_WAVE_MAX_CHUNKS and the data chunk added next is the first one beyond it.
  tooManyChunks.resize(KLDSP_WAVE_MAX_CHUNKS, Chunk{"JUNK", {}});
  tooManyChunks.push_back(data);
  // Shortens the file but leaves its size fields alone, so the header claims more than the file
  // holds.
  const auto cut = [](std::vector<UCHAR> file, size_t bytes) {
    file.resize(file.size() - bytes);
    return file;
  };
  // A header that claims nearly 4 GB and has only zeros after its fmt chunk.
  std::vector<UCHAR> claimsAll = Riff({Fmt(1, 16)});
  // With this size the RIFF header sets no useful bound. Zeros read as chunk headers of size 0, 8
  // bytes each: 256 MB of them would take over 33 million steps if the walk did not stop at a bad
  // chunk.
  Put32(claimsAll, 4, 0xFFFFFFF0);
  struct Case {
    const char* name;
    std::vector<UCHAR> file;
    USHORT format;
    KLDSP_WAVE_CHECK check;
    // The format to play with, which can differ from the one asked for: KL_FMT_WAVE_LINEAR follows
    // the file's tag, so a mu-law file gives KL_FMT_MULAW, while KL_FMT_WAVE_MULAW takes a mu-law
    // file only and stays as it is.
    USHORT plays;
    ULONG start;        // the audio's offset; its end is start + 100 for the files that play
    off_t zerosTo = 0;  // the file made this long with zeros (sparse) after its bytes
  };
  // The start offsets add up from the chunks: fact adds 12 to 44 for 56, the padded LIST adds 42
  // for 86, the 40-byte extensible fmt adds 24 for 68, and GSM with fact gives 44 + 4 + 12 = 60.
  // Cutting 1 byte loses only the LIST's pad, which is tolerated; cutting 10 reaches into its body
  // and gives KLDSP_WAVE_PAST_END.
  const Case cases[] = {
      {"PCM", Riff({Fmt(1, 16), data}), KL_FMT_WAVE_LINEAR, KLDSP_WAVE_OK, KL_FMT_WAVE_LINEAR, 44},
      {"mu-law with fact, as 34", Riff({Fmt(7, 8), fact, data}), KL_FMT_WAVE_LINEAR, KLDSP_WAVE_OK, KL_FMT_MULAW, 56},
      {"A-law as 34", Riff({Fmt(6, 8), data}), KL_FMT_WAVE_LINEAR, KLDSP_WAVE_OK, KL_FMT_ALAW, 44},
      {"mu-law as 37", Riff({Fmt(7, 8), data}), KL_FMT_WAVE_MULAW, KLDSP_WAVE_OK, KL_FMT_WAVE_MULAW, 44},
      {"A-law as 38", Riff({Fmt(6, 8), data}), KL_FMT_WAVE_ALAW, KLDSP_WAVE_OK, KL_FMT_WAVE_ALAW, 44},
      {"GSM with fact", Riff({Fmt(49, 0), fact, data}), KL_FMT_WAVE_GSM, KLDSP_WAVE_OK, KL_FMT_WAVE_GSM, 60},
      {"odd LIST before data", Riff({Fmt(1, 16), list, data}), KL_FMT_WAVE_LINEAR, KLDSP_WAVE_OK, KL_FMT_WAVE_LINEAR,
       86},
      {"LIST before fmt", Riff({list, Fmt(1, 16), data}), KL_FMT_WAVE_LINEAR, KLDSP_WAVE_OK, KL_FMT_WAVE_LINEAR, 86},
      {"extensible PCM", Riff({FmtExtensible(1, 16), data}), KL_FMT_WAVE_LINEAR, KLDSP_WAVE_OK, KL_FMT_WAVE_LINEAR, 68},
      {"extensible mu-law", Riff({FmtExtensible(7, 8), data}), KL_FMT_WAVE_LINEAR, KLDSP_WAVE_OK, KL_FMT_MULAW, 68},
      {"extensible, unknown subformat", Riff({FmtExtensible(1, 16, false), data}), KL_FMT_WAVE_LINEAR,
       KLDSP_WAVE_BAD_SUBFORMAT, 0, 0},
      {"11025 Hz", Riff({Fmt(1, 16, 11025), data}), KL_FMT_WAVE_LINEAR, KLDSP_WAVE_BAD_RATE, 0, 0},
      {"stereo", Riff({Fmt(1, 16, 8000, 2), data}), KL_FMT_WAVE_LINEAR, KLDSP_WAVE_BAD_CHANNELS, 0, 0},
      {"24 bits", Riff({Fmt(1, 24), data}), KL_FMT_WAVE_LINEAR, KLDSP_WAVE_BAD_BITS, 0, 0},
      {"8-bit PCM", Riff({Fmt(1, 8), data}), KL_FMT_WAVE_LINEAR, KLDSP_WAVE_BAD_BITS, 0, 0},
      {"GSM as 34", Riff({Fmt(49, 0), fact, data}), KL_FMT_WAVE_LINEAR, KLDSP_WAVE_BAD_TAG, 0, 0},
      {"PCM as 37", Riff({Fmt(1, 16), data}), KL_FMT_WAVE_MULAW, KLDSP_WAVE_BAD_TAG, 0, 0},
      {"another RIFF form", Riff({Fmt(1, 16), data}, "AVI "), KL_FMT_WAVE_LINEAR, KLDSP_WAVE_NOT_WAVE, 0, 0},
      {"300 one-byte chunks before data", Riff(manyChunks), KL_FMT_WAVE_LINEAR, KLDSP_WAVE_OK, KL_FMT_WAVE_LINEAR,
       3044},
      {"no data chunk", Riff({Fmt(1, 16), list}), KL_FMT_WAVE_LINEAR, KLDSP_WAVE_NO_DATA, 0, 0},
      {"no data chunk, the last one's pad byte missing", cut(Riff({Fmt(1, 16), list}), 1), KL_FMT_WAVE_LINEAR,
       KLDSP_WAVE_NO_DATA, 0, 0},
      {"neither fmt nor data", Riff({list}), KL_FMT_WAVE_LINEAR, KLDSP_WAVE_NO_DATA, 0, 0},
      {"a chunk running past the end", cut(Riff({Fmt(1, 16), list}), 10), KL_FMT_WAVE_LINEAR, KLDSP_WAVE_PAST_END, 0,
       0},
      {"data before fmt", Riff({data, Fmt(1, 16)}), KL_FMT_WAVE_LINEAR, KLDSP_WAVE_NO_FORMAT, 0, 0},
      {"a short fmt", Riff({{"fmt ", std::vector<UCHAR>(12, 1)}, data}), KL_FMT_WAVE_LINEAR, KLDSP_WAVE_NO_FORMAT, 0,
       0},
      {"256 MB of zeros after fmt", claimsAll, KL_FMT_WAVE_LINEAR, KLDSP_WAVE_BAD_CHUNK, 0, 0, off_t(256) << 20},
      {"data after the most chunks a walk takes", Riff(tooManyChunks), KL_FMT_WAVE_LINEAR, KLDSP_WAVE_NO_DATA, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = PathOf("layout");
    WriteFile(path, c.file);
    if (c.zerosTo != 0) {
      // truncate also lengthens a file: the added range reads as zeros without being written.
      ASSERT_EQ(truncate(path.c_str(), c.zerosTo), 0);
    }
    Open(path, KL_FILE_READ);
    KL_WAVE_LAYOUT layout{};
    const auto walk = std::chrono::steady_clock::now();
    EXPECT_EQ(KlRecPlay_WaveLayout(KlChanRec(ctx(), 0)->fileHandle, 0, c.format, &layout), c.check);
    // Whatever the file, the walk is short (a loaded machine aside).
    EXPECT_LT(std::chrono::steady_clock::now() - walk, std::chrono::seconds(5));
    if (c.check == KLDSP_WAVE_OK) {
      EXPECT_EQ(layout.playFormat, c.plays);
      EXPECT_EQ(layout.dataStart, c.start);
      EXPECT_EQ(layout.dataEnd, c.start + 100);
    }
    // Every failure in the table refuses the play. KLDSP_WAVE_NOT_RIFF is not among its cases; it
    // is checked below, where such a file still gets a start to play from.
    EXPECT_EQ(bool(KlRecPlay_RefusesWave(c.check)), c.check != KLDSP_WAVE_OK);
    Close();
    std::remove(path.c_str());
  }

  // A file without "RIFF" at the play's start plays from there to its end; a
  // header further in is read where the play starts.
  std::vector<UCHAR> file(100, 0x11);
  const auto wave = Riff({Fmt(7, 8), data});
  file.insert(file.end(), wave.begin(), wave.end());
  std::string path = PathOf("offset");
  WriteFile(path, file);
  Open(path, KL_FILE_READ);
  KL_WAVE_LAYOUT layout{};
  EXPECT_EQ(KlRecPlay_WaveLayout(KlChanRec(ctx(), 0)->fileHandle, 10, KL_FMT_WAVE_LINEAR, &layout),
            KLDSP_WAVE_NOT_RIFF);
  // The play starts at the offset it was given, and an end of 0 stands for no data chunk to bound
  // it.
  EXPECT_EQ(layout.dataStart, 10u);
  EXPECT_EQ(layout.dataEnd, 0u);
  EXPECT_EQ(KlRecPlay_WaveLayout(KlChanRec(ctx(), 0)->fileHandle, 100, KL_FMT_WAVE_LINEAR, &layout), KLDSP_WAVE_OK);
  // Offsets are absolute in the file, not relative to the header: 100 bytes before it and 44 of
  // header.
  EXPECT_EQ(layout.dataStart, 144u);
  EXPECT_EQ(layout.playFormat, KL_FMT_MULAW);
  Close();
}

TEST_F(RecPlay, WavePlaysSkipTheirHeaderAndTakeTheFormatOfTheirTag) {
  struct Case {
    USHORT tag;
    USHORT dspFormat;
  };
  for (Case c : {Case{1, 32}, Case{7, 256}, Case{6, 16}}) {
    // Each tag starts with no recorded commands and an empty ring; otherwise the count of one
    // start and the ring's content would include the round before.
    dsps.commands.clear();
    KlQueue_DataBuf_Reset(ctx(), 0);
    auto audio = Pattern(3000, c.tag);
    auto file = WaveFile(c.tag, audio);
    std::string path = PathOf("wave" + std::to_string(c.tag));
    WriteFile(path, file);
    StartPlay(path, KL_FMT_WAVE_LINEAR);
    ASSERT_EQ(KlRecPlay_Play(ctx(), 0), STATUS_SUCCESS);
    EXPECT_EQ(TakeRing(0, Stored()), audio);
    ULONG got = 0;
    // The 3000 bytes fitted into the ring at the start, so the next read finds the data used up
    // and returns the end with a count of 0.
    EXPECT_EQ(KlRecPlay_ReadBuf(ctx(), 0, &got), ULONG(KL_READ_END)) << "the data is all read";
    EXPECT_EQ(got, 0u);
    auto starts = Sent(hapi::HAPI_PLAY_START);
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].words[4], c.dspFormat);
    Close();
  }
}

// The audio is the data chunk: a chunk before it is skipped, a chunk after
// it never played, and the play ends when the data does (with a ring far
// smaller than the file, through the refills).
TEST_F(RecPlay, APlayTakesOnlyTheDataChunkAndEndsWithIt) {
  const auto audio = Pattern(20000);
  const auto trailer = Pattern(5000, 7);
  // The odd LIST puts a pad byte ahead of the data chunk, and the trailer's bytes would appear in
  // the output if the play ran to the end of the file.
  const auto file = Riff({Fmt(1, 16), {"LIST", std::vector<UCHAR>(301, 'x')}, {"data", audio}, {"cue ", trailer}});
  std::string path = PathOf("chunks");
  WriteFile(path, file);
  StartPlay(path, KL_FMT_WAVE_LINEAR);
  ASSERT_EQ(KlRecPlay_Play(ctx(), 0), STATUS_SUCCESS);
  EXPECT_EQ(PlayOut(), audio);
  // The unary plus hands the macro a promoted copy of the field instead of a reference to it.
  EXPECT_EQ(+ext()->op.termCode, EVT_EOF);
  Close();
}

TEST_F(RecPlay, ADataChunkClaimingMoreThanTheFileHoldsPlaysWhatIsThere) {
  auto file = WaveFile(1, Pattern(2000));
  // Offset 40 is the data size of the 44-byte header: it now claims 50000 bytes where 2000 follow.
  Put32(file, 40, 50000);
  std::string path = PathOf("truncated");
  WriteFile(path, file);
  StartPlay(path, KL_FMT_WAVE_LINEAR);
  ASSERT_EQ(KlRecPlay_Play(ctx(), 0), STATUS_SUCCESS);
  EXPECT_EQ(PlayOut(), Pattern(2000));
  EXPECT_EQ(+ext()->op.termCode, EVT_EOF);
  Close();
}

// A file the coding format cannot play starts nothing: no command, nothing
// in the ring, the error as the start's result.
TEST_F(RecPlay, AWaveTheFormatCannotPlayIsRefusedAtTheStart) {
  auto file = Riff({Fmt(1, 16, 16000), {"data", Pattern(3000)}});
  std::string path = PathOf("16k");
  WriteFile(path, file);
  StartPlay(path, KL_FMT_WAVE_LINEAR);
  EXPECT_EQ(ULONG(KlRecPlay_Play(ctx(), 0)), KL_RET_INVALID_FORMAT);
  EXPECT_TRUE(dsps.commands.empty());
  EXPECT_EQ(Stored(), 0u);
  EXPECT_EQ(+ext()->status.lastTerm, EVT_SYS_ERROR);
  Close();
}

TEST_F(RecPlay, AnEmptyFileEndsAtOnceWithEndOfFile) {
  std::string path = PathOf("empty");
  WriteFile(path, {});
  StartPlay(path, KL_FMT_MULAW);
  ASSERT_EQ(KlRecPlay_Play(ctx(), 0), STATUS_SUCCESS);
  // The start succeeds although no command goes to the DSP, so no DSP answer can end the play: the
  // start itself has to queue the event and set doneEvent, or a waiting caller would stay blocked.
  EXPECT_TRUE(Sent(hapi::HAPI_PLAY_START).empty());
  auto events = Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].code, EVT_EOF);
  // A timeout of zero only polls the event; if it is not set, the wait returns STATUS_TIMEOUT and
  // the check fails.
  LARGE_INTEGER zero{};
  EXPECT_EQ(KeWaitForSingleObject(&KlChanRec(ctx(), 0)->doneEvent, Executive, KernelMode, FALSE, &zero),
            STATUS_SUCCESS);
  Close();
}

TEST_F(RecPlay, AnIndexPlayFillsItsPiecesInOrderAndKeepsTheEntryReached) {
  auto file = Pattern(5000);
  std::string path = PathOf("index");
  WriteFile(path, file);
  StartPlay(path, KL_FMT_MULAW, CHST_PLAY_INDEX);
  // Offset and length of each piece, deliberately not in file order, closed by KLDSP_INDEX_END.
  // The channel points into this local array, so it has to live as long as the play uses it.
  KLDSP_INDEX_ENTRY entries[4] = {{0, 1000, 0}, {3000, 1000, 0}, {1000, 1000, 0}, {KLDSP_INDEX_END, 0, 0}};
  ext()->indexList = entries;
  ASSERT_EQ(KlRecPlay_PlayIndex(ctx(), 0), STATUS_SUCCESS);
  auto ring = TakeRing(0, Stored());
  ASSERT_EQ(ring.size(), 3000u);
  EXPECT_TRUE(std::equal(file.begin(), file.begin() + 1000, ring.begin()));
  EXPECT_TRUE(std::equal(file.begin() + 3000, file.begin() + 4000, ring.begin() + 1000));
  EXPECT_TRUE(std::equal(file.begin() + 1000, file.begin() + 2000, ring.begin() + 2000));
  // All three pieces fit into the ring, so the position has already moved on to the end mark.
  EXPECT_EQ(ext()->indexEntry, &entries[3]);
  EXPECT_EQ(Sent(hapi::HAPI_PLAY_START).size(), 1u);
  Close();
}

TEST_F(RecPlay, ARecordedPcmWaveHoldsEveryByteAndItsSizes) {
  std::string path = PathOf("pcm.wav");
  StartRecord(path, KL_FMT_WAVE_LINEAR);
  EXPECT_EQ(Sent(hapi::HAPI_RECORD_START).size(), 1u);
  auto audio = Pattern(16000);
  RecordBytes(audio);
  Finish();
  auto file = ReadFile(path);
  // 44 bytes of header and 16000 of audio. The sizes could not be known when the recording
  // started, so the values at 40 and 4 show that the header was patched at the end; the RIFF size
  // is 16044 - 8 = 16036.
  ASSERT_EQ(file.size(), 16044u);
  EXPECT_EQ(U32(file, 40), 16000u);
  EXPECT_EQ(U32(file, 4), 16036u);
  EXPECT_TRUE(std::equal(audio.begin(), audio.end(), file.begin() + 44));
}

TEST_F(RecPlay, ADigitEndingTrimsTheRingAndTheFile) {
  ctx()->trimOptions = 0x02;
  std::string path = PathOf("trim.raw");
  StartRecord(path, KL_FMT_MULAW);
  auto audio = Pattern(6000);
  PutRing(0, audio);
  Finish(EVT_TERMDIGIT);
  auto file = ReadFile(path);
  // Nothing was flushed before Finish, so the last flush does both cuts: 2048 bytes from the ring
  // and 2048 from the file leave the first 1904.
  ASSERT_EQ(file.size(), 6000u - 2048 - 2048);
  EXPECT_TRUE(std::equal(file.begin(), file.end(), audio.begin()));
}

TEST_F(RecPlay, ATrimNeverCutsIntoTheHeader) {
  ctx()->trimOptions = 0x02;
  std::string path = PathOf("trimhead.wav");
  StartRecord(path, KL_FMT_WAVE_MULAW);
  PutRing(0, Pattern(3000));
  ASSERT_EQ(KlRecPlay_WriteBuf(ctx(), 0, FALSE), ULONG(KL_WRITE_DONE));
  PutRing(0, Pattern(100));
  Finish(EVT_TERMDIGIT);
  auto file = ReadFile(path);
  // Only 3100 bytes were recorded, fewer than the 4096 the two cuts take in the test above, so the
  // trim stops at the header's end: 0 bytes of data, and 44 - 8 = 36 as the RIFF size.
  ASSERT_EQ(file.size(), 44u);
  EXPECT_EQ(U32(file, 40), 0u);
  EXPECT_EQ(U32(file, 4), 36u);
}

TEST_F(RecPlay, AGsmRecordEndingOnASingleFrameKeepsIt) {
  std::string path = PathOf("odd.gsm");
  StartRecord(path, KL_FMT_GSM_BLOCKS);
  std::vector<UCHAR> slots;
  for (UCHAR tag : {1, 2, 3}) {
    std::vector<UCHAR> s(34, tag);
    // A slot is a 33-byte frame and one pad byte. The frame's first four bits are the fixed
    // signature 0xD, which a frame must carry to compare equal after the conversion to the file's
    // blocks and back.
    s[0] = UCHAR(0xD0 | tag);
    s[33] = 0;
    slots.insert(slots.end(), s.begin(), s.end());
  }
  PutRing(0, slots);
  Finish();
  auto file = ReadFile(path);
  // Two frames share a 65-byte block, so three frames need two blocks, 130 bytes, and the second
  // block's other half must be a silent frame.
  ASSERT_EQ(file.size(), 130u);
  std::vector<UCHAR> last(file.begin() + 65, file.end());
  // The conversion works in place and turns one 65-byte block into two 34-byte slots, so the
  // buffer needs 68 bytes beforehand.
  last.resize(68);
  Microsoftgsm_to_Gsm(last.data());
  EXPECT_EQ(std::vector<UCHAR>(last.begin(), last.begin() + 34), std::vector<UCHAR>(slots.begin() + 68, slots.end()));
  UCHAR silent[34];
  KlGsm_SilentSlot(silent);
  EXPECT_EQ(std::vector<UCHAR>(last.begin() + 34, last.end()), std::vector<UCHAR>(silent, silent + 34));
}

// Records one second in each WAVE form, has the audio tool read the file,
// and plays the file back to the DSP.
TEST_F(RecPlay, RecordedWaveFilesAreReadByAnAudioToolAndPlayBackTheSame) {
  // Only the last command decides the result: the test is skipped when soxi is not found.
  if (std::system("soxi -V0 /dev/null >/dev/null 2>&1; command -v soxi >/dev/null") != 0) GTEST_SKIP();
  struct Case {
    USHORT format;
    const char* encoding;
    size_t fileBytes;
  };
  std::vector<int16_t> pcm(8000);
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = int16_t(8000 * std::sin(2 * M_PI * 700 * double(i) / 8000));
  for (Case c :
       {Case{KL_FMT_WAVE_LINEAR, "Signed Integer PCM", 44 + 16000}, Case{KL_FMT_WAVE_MULAW, "u-law", 44 + 8000},
        Case{KL_FMT_WAVE_ALAW, "A-law", 44 + 8000}, Case{KL_FMT_WAVE_GSM, "GSM", 60 + 25 * 65}}) {
    SCOPED_TRACE(c.encoding);
    dsps.commands.clear();
    KlQueue_DataBuf_Reset(ctx(), 0);
    std::vector<UCHAR> dsp;
    if (c.format == KL_FMT_WAVE_LINEAR) {
      dsp.resize(16000);
      std::memcpy(dsp.data(), pcm.data(), 16000);
    } else if (c.format == KL_FMT_WAVE_GSM) {
      gsm0610_state_t* s = gsm0610_init(nullptr, GSM0610_PACKING_VOIP);
      // 8000 samples are 50 frames of 160, each packed into 33 bytes; the loop below appends the
      // pad byte that makes a 34-byte slot. In the file they become 25 blocks.
      std::vector<uint8_t> frames(size_t(50) * 33);
      gsm0610_encode(s, frames.data(), pcm.data(), 8000);
      gsm0610_free(s);
      for (size_t f = 0; f < 50; ++f) {
        dsp.insert(dsp.end(), frames.begin() + long(f * 33), frames.begin() + long(f * 33 + 33));
        dsp.push_back(0);
      }
    } else {
      for (int16_t s : pcm) dsp.push_back(c.format == KL_FMT_WAVE_MULAW ? linear_to_ulaw(s) : linear_to_alaw(s));
    }
    std::string path = PathOf("tool" + std::to_string(c.format) + ".wav");
    StartRecord(path, c.format);
    RecordBytes(dsp);
    Finish();
    EXPECT_EQ(ReadFile(path).size(), c.fileBytes);

    std::string out;
    // One call for each option, so the output comes in a fixed order: file type, rate, channels,
    // samples, encoding. Error text is captured too and would break the comparison.
    for (const char* option : {"-t", "-r", "-c", "-s", "-e"}) {
      std::string cmd = std::string("soxi ") + option + " " + path + " 2>&1";
      if (FILE* p = popen(cmd.c_str(), "r")) {
        char line[256];
        while (fgets(line, sizeof line, p)) out += line;
        pclose(p);
      }
    }
    EXPECT_EQ(out, std::string("wav\n8000\n1\n8000\n") + c.encoding + "\n");

    // PlayOut runs only while moreFlags is below 2, so a value left by an earlier run would end it
    // before its first round. The start index and byte limit are cleared so that the whole file
    // plays.
    ext()->op.moreFlags = 0;
    ext()->term.FileIndex = 0;
    ext()->term.MaxBytesHigh = ext()->term.MaxBytesLow = 0;
    StartPlay(path, c.format);
    ASSERT_EQ(KlRecPlay_Play(ctx(), 0), STATUS_SUCCESS);
    // Compared with the coded bytes, not the sine: recording and playing repack GSM frames but
    // must not change them.
    EXPECT_EQ(PlayOut(), dsp);
    EXPECT_EQ(+ext()->op.termCode, EVT_EOF);
    Close();
  }
}

TEST_F(RecPlay, AToolWrittenGsmWavePlaysTheCodecsFrames) {
  std::string in = PathOf("gsm_in.wav"), out = PathOf("gsm_tool.wav");
  std::string make = "sox -n -r 8000 -c 1 -b 16 " + in + " synth 0.8 sine 500 >/dev/null 2>&1 && sox " + in +
                     " -e gsm-full-rate " + out + " >/dev/null 2>&1";
  if (std::system(make.c_str()) != 0) GTEST_SKIP() << "sox is not available";
  auto file = ReadFile(out);
  ASSERT_GT(file.size(), 60u);
  // The loop below relies on this layout: the data size at 56 and the first block at 60.
  ASSERT_EQ(std::string(file.begin() + 52, file.begin() + 56), "data") << "a 60-byte GSM header";
  ULONG dataSize = U32(file, 56);
  std::vector<UCHAR> expected;
  // Takes whole blocks only, within both the claimed data size and the real file length.
  for (size_t b = 60; b + 65 <= 60 + dataSize && b + 65 <= file.size(); b += 65) {
    gsm0610_frame_t frames[2];
    gsm0610_unpack_wav49(frames, &file[b]);
    // The library unpacks the two frames of a block and packs each as 33 bytes plus a zero, which
    // gives the expected slots without using the driver's own conversion.
    for (auto& f : frames) {
      uint8_t voip[33];
      gsm0610_pack_voip(voip, &f);
      expected.insert(expected.end(), voip, voip + 33);
      expected.push_back(0);
    }
  }
  StartPlay(out, KL_FMT_WAVE_GSM);
  ASSERT_EQ(KlRecPlay_Play(ctx(), 0), STATUS_SUCCESS);
  EXPECT_EQ(Sent(hapi::HAPI_PLAY_START)[0].words[4], 1024);
  EXPECT_EQ(PlayOut(), expected);
  Close();
}

}  // namespace
