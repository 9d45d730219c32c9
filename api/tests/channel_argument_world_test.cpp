// Every export that takes a channel, against the ZRPCI driver on the
// simulated world: a channel argument whose low 16 bits would name a channel
// (1, the board-level channel 9, the alias 129) but which is none is refused
// with the invalid-channel error, and never acts on the channel it was cut to.
// (KLSetDetectRegs and KLGetDetectRegs take a channel but read no argument.)
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "kldspdll/kldspdll.h"
#include "kldspdll/klstatus.h"
#include "library_world.h"
#include "tool_runner.h"

namespace kltest {
namespace {

// Adds nothing to LibraryWorld; the name only groups the test below under its own suite.
class ChannelArguments : public LibraryWorld {};

// Gives KLEnbHdlr a real function to register, so that the channel is the argument at fault in
// that call. The body is empty because the test expects no registration to succeed.
void Handler(int32_t, int32_t, KLDSP_EVENT*) {}

// Builds a table that wraps each export in a function of the channel alone, then calls every entry
// with each bad number. The numbers are chosen by their low 16 bits: 65537 cuts to 1, 65545 to 9,
// 65665 to 129, and -65535, which is 0xFFFF0001, to 1 again from the negative side. An export that
// narrowed its argument to 16 bits before checking it would see a number that names a channel and
// go on. A new export that takes a channel needs its own entry here, as nothing else adds it.
TEST_F(ChannelArguments, NumbersBeyondSixteenBitsAreRefusedByEveryChannelExport) {
  // One zeroed block serves the hook, dialling, digit, play, record and stream entries alike.
  // Sharing it works because each call should be refused before any operation starts that would
  // hold on to it.
  KL_IO_CONTROL io{};
  // Shared by the fax send and receive entries, in both their A and W forms.
  KLFAX_IO_CONTROL faxIo{};
  // Set first and then read back into by the two channel info entries, so its content has no
  // meaning for the test.
  KLFAX_INFO faxInfo{};
  // Used as the destination of the wait and as the source of KLPutEvent.
  KLDSP_EVENT event{};
  KL_CALL_RESULT callResult{};
  KL_CHANNEL_STATUS status{};
  // Serves both the CPM tone and the user tone entries, for getting and for setting.
  REG_CPMTONE tone{};
  // From here to `pxd`, each block is shared by a set and a get entry. Only the refusal is checked
  // and never the content, so zeroed registers are enough.
  KL_ALERT_TONE alert{};
  KL_ACTD_REGS actd{};
  KL_GEN_REGS gen{};
  KL_PSTN_REGS pstn{};
  KL_PXD_REGS pxd{};
  // Zeroed arrays rather than null pointers, so the index plays are handed a table that exists.
  // This one goes with the entries that play pieces of a single source, and `files` with those
  // that take a list of files.
  KL_FINDEX_TABLE pieces[2]{};
  KL_INDEX_TABLE files[2]{};
  // Receivers for the exports that answer through a pointer. `word` is reused by several unrelated
  // queries, since no entry looks at what an earlier one left in it.
  uint16_t word = 0, code = 0, reason = 0, term = 0;
  uint8_t byte = 0, action = 0, flags = 0;
  // Room for the string that KLFaxGetParam would write.
  char text[64] = "";
  // Backs the stream entries in both directions. The vector must not be resized after this point,
  // because the entries ask for its data pointer at each call and `length` is taken from its size
  // only once.
  std::vector<uint8_t> buffer(4096);
  // The reading stream entries take this by pointer, while the writing ones pass a plain 160.
  uint32_t length = uint32_t(buffer.size());
  // A made-up value that the test never opens. It only has to fill the parameter of KLPlayF and
  // KLPlayFEx, which should refuse the channel before the file matters. The step through uintptr_t
  // gives the integer the width of a pointer before the cast.
  const HANDLE file = reinterpret_cast<HANDLE>(uintptr_t(100));
  // What an export's call gave: its result, or for those that answer with
  // 0 on failure the last error they left.
  auto lastError = [](int32_t result) { return result == 0 ? uint32_t(GetLastError()) : 0u; };
  // The lambdas capture the locals above by reference, so the table must not outlive this
  // function. Exports that take two channels appear twice, with the number under test in one place
  // and channel 2, a voice channel of this world, in the other; that way the refusal has to come
  // from the place being tested. Results are converted to uint32_t so that one comparison fits all
  // entries, and the two handler exports go through `lastError` because their own result is just 0
  // on failure.
  const std::vector<std::pair<const char*, std::function<uint32_t(int32_t)>>> exports = {
      {"KLWaitForVoiceEvent", [&](int32_t c) { return KLWaitForVoiceEvent(c, 0, &event); }},
      {"KLFetchEvent", [&](int32_t c) { return KLFetchEvent(c, &code, &reason, &term); }},
      {"KLPutEvent", [&](int32_t c) { return KLPutEvent(c, &event); }},
      {"KLFlushEvents", [&](int32_t c) { return KLFlushEvents(c); }},
      {"KLFaxSetChInfo", [&](int32_t c) { return KLFaxSetChInfo(c, &faxInfo); }},
      {"KLFaxGetChInfo", [&](int32_t c) { return KLFaxGetChInfo(c, &faxInfo); }},
      {"KLFaxSetParam", [&](int32_t c) { return KLFaxSetParam(c, 1, "x"); }},
      {"KLFaxGetParam", [&](int32_t c) { return KLFaxGetParam(c, 1, text); }},
      {"KLFaxGetStatus", [&](int32_t c) { return KLFaxGetStatus(c, 0, &word); }},
      {"KLSendFaxA", [&](int32_t c) { return KLSendFaxA(c, "page.tif", &faxIo); }},
      {"KLSendFaxW", [&](int32_t c) { return KLSendFaxW(c, u"page.tif", &faxIo); }},
      {"KLSendFaxExA", [&](int32_t c) { return KLSendFaxExA(c, "page.tif", &faxIo, nullptr); }},
      {"KLSendFaxExW", [&](int32_t c) { return KLSendFaxExW(c, u"page.tif", &faxIo, nullptr); }},
      {"KLRecvFaxA", [&](int32_t c) { return KLRecvFaxA(c, "page.tif", &faxIo); }},
      {"KLRecvFaxW", [&](int32_t c) { return KLRecvFaxW(c, u"page.tif", &faxIo); }},
      {"KLRecvFaxExA", [&](int32_t c) { return KLRecvFaxExA(c, "page.tif", &faxIo, nullptr); }},
      {"KLRecvFaxExW", [&](int32_t c) { return KLRecvFaxExW(c, u"page.tif", &faxIo, nullptr); }},
      {"KLOffHook", [&](int32_t c) { return KLOffHook(c); }},
      {"KLOffHookEx", [&](int32_t c) { return KLOffHookEx(c, &io, nullptr); }},
      {"KLOnHook", [&](int32_t c) { return KLOnHook(c); }},
      {"KLOnHookEx", [&](int32_t c) { return KLOnHookEx(c, &io, nullptr); }},
      {"KLWink", [&](int32_t c) { return KLWink(c, &io); }},
      {"KLWinkEx", [&](int32_t c) { return KLWinkEx(c, &io, nullptr); }},
      {"KLDialStringA", [&](int32_t c) { return KLDialStringA(c, "1"); }},
      {"KLDialStringExA", [&](int32_t c) { return KLDialStringExA(c, "1", &io, nullptr); }},
      {"KLDialStringExW", [&](int32_t c) { return KLDialStringExW(c, u"1", &io, nullptr); }},
      {"KLDialStringW", [&](int32_t c) { return KLDialStringW(c, u"1"); }},
      {"KLCallStringA", [&](int32_t c) { return KLCallStringA(c, "1", &io); }},
      {"KLCallStringExA", [&](int32_t c) { return KLCallStringExA(c, "1", &io, nullptr); }},
      {"KLCallStringExW", [&](int32_t c) { return KLCallStringExW(c, u"1", &io, nullptr); }},
      {"KLCallStringW", [&](int32_t c) { return KLCallStringW(c, u"1", &io); }},
      {"KLxCPM", [&](int32_t c) { return KLxCPM(c, &io); }},
      {"KLxCPMEx", [&](int32_t c) { return KLxCPMEx(c, &io, nullptr); }},
      {"KLGetCallResult", [&](int32_t c) { return KLGetCallResult(c, &callResult); }},
      {"KLGetDigits", [&](int32_t c) { return KLGetDigits(c, &io); }},
      {"KLGetDigitsEx", [&](int32_t c) { return KLGetDigitsEx(c, &io, nullptr); }},
      {"KLReadDigit", [&](int32_t c) { return KLReadDigit(c, &byte); }},
      {"KLClearDigits", [&](int32_t c) { return KLClearDigits(c); }},
      {"KLControlDigits", [&](int32_t c) { return KLControlDigits(c, 1, 1); }},
      {"KLGetStatus", [&](int32_t c) { return KLGetStatus(c, &status); }},
      {"KLGetLastTerm", [&](int32_t c) { return KLGetLastTerm(c); }},
      {"KLSetEvents", [&](int32_t c) { return KLSetEvents(c, 1, 1); }},
      {"KLSetParam", [&](int32_t c) { return KLSetParam(c, 1, 1); }},
      {"KLSetDefCPM", [&](int32_t c) { return KLSetDefCPM(c, 1); }},
      {"KLSetTerm", [&](int32_t c) { return KLSetTerm(c, 1); }},
      {"KLSetMoni", [&](int32_t c) { return KLSetMoni(c, 1); }},
      {"KLSetGain", [&](int32_t c) { return KLSetGain(c, 1); }},
      {"KLStepGain", [&](int32_t c) { return KLStepGain(c, 1); }},
      {"KLStopCh", [&](int32_t c) { return KLStopCh(c, 1); }},
      {"KLStopChannel", [&](int32_t c) { return KLStopChannel(c); }},
      {"KLSetChannelSubType", [&](int32_t c) { return KLSetChannelSubType(c, 1); }},
      {"KLGetChannelSubType", [&](int32_t c) { return KLGetChannelSubType(c, &word); }},
      {"KLChannelEnableDisable", [&](int32_t c) { return KLChannelEnableDisable(c, 1); }},
      {"KLEnbHdlr", [&](int32_t c) { return lastError(KLEnbHdlr(c, 0, Handler)); }},
      {"KLDisHdlr", [&](int32_t c) { return lastError(KLDisHdlr(c)); }},
      {"KLPlayFileA", [&](int32_t c) { return KLPlayFileA(c, "x.vox", &io); }},
      {"KLPlayFileW", [&](int32_t c) { return KLPlayFileW(c, u"x.vox", &io); }},
      {"KLPlayFileExA", [&](int32_t c) { return KLPlayFileExA(c, "x.vox", &io, nullptr); }},
      {"KLPlayFileExW", [&](int32_t c) { return KLPlayFileExW(c, u"x.vox", &io, nullptr); }},
      {"KLRecFileA", [&](int32_t c) { return KLRecFileA(c, "x.vox", &io); }},
      {"KLRecFileW", [&](int32_t c) { return KLRecFileW(c, u"x.vox", &io); }},
      {"KLRecFileExA", [&](int32_t c) { return KLRecFileExA(c, "x.vox", &io, nullptr); }},
      {"KLRecFileExW", [&](int32_t c) { return KLRecFileExW(c, u"x.vox", &io, nullptr); }},
      {"KLPlayF", [&](int32_t c) { return KLPlayF(c, file, &io); }},
      {"KLPlayFEx", [&](int32_t c) { return KLPlayFEx(c, file, &io, nullptr); }},
      {"KLPlayBuffer", [&](int32_t c) { return KLPlayBuffer(c, &io); }},
      {"KLPlayBufferEx", [&](int32_t c) { return KLPlayBufferEx(c, &io, nullptr); }},
      {"KLRecBuffer", [&](int32_t c) { return KLRecBuffer(c, &io); }},
      {"KLRecBufferEx", [&](int32_t c) { return KLRecBufferEx(c, &io, nullptr); }},
      {"KLPlayUsrTone", [&](int32_t c) { return KLPlayUsrTone(c, &io); }},
      {"KLPlayUsrToneEx", [&](int32_t c) { return KLPlayUsrToneEx(c, &io, nullptr); }},
      {"KLPlayIndexA", [&](int32_t c) { return KLPlayIndexA(c, "x.vox", pieces, &io); }},
      {"KLPlayIndexW", [&](int32_t c) { return KLPlayIndexW(c, u"x.vox", pieces, &io); }},
      {"KLPlayIndexHandle", [&](int32_t c) { return KLPlayIndexHandle(c, pieces, &io); }},
      {"KLPlayIndexFilesA", [&](int32_t c) { return KLPlayIndexFilesA(c, files, &io); }},
      {"KLPlayIndexFilesW", [&](int32_t c) { return KLPlayIndexFilesW(c, files, &io); }},
      {"KLPlayIndexFilesExA", [&](int32_t c) { return KLPlayIndexFilesExA(c, files, &io, nullptr); }},
      {"KLPlayIndexFilesExW", [&](int32_t c) { return KLPlayIndexFilesExW(c, files, &io, nullptr); }},
      {"KLStreamBufStart", [&](int32_t c) { return KLStreamBufStart(c, 1, 1); }},
      {"KLStreamBufStartEx", [&](int32_t c) { return KLStreamBufStartEx(c, 1, 1, nullptr); }},
      {"KLStreamBufStop", [&](int32_t c) { return KLStreamBufStop(c, 0); }},
      {"KLStreamBufIn", [&](int32_t c) { return KLStreamBufIn(c, 0, buffer.data(), &length); }},
      {"KLStreamBufInEx", [&](int32_t c) { return KLStreamBufInEx(c, 0, buffer.data(), &length, nullptr); }},
      {"KLStreamBufOut", [&](int32_t c) { return KLStreamBufOut(c, 0, buffer.data(), 160); }},
      {"KLStreamBufOutEx", [&](int32_t c) { return KLStreamBufOutEx(c, 0, buffer.data(), 160, nullptr); }},
      {"KLRecStreamBuffer", [&](int32_t c) { return KLRecStreamBuffer(c, &io); }},
      {"KLRecStreamBufferEx", [&](int32_t c) { return KLRecStreamBufferEx(c, &io, nullptr); }},
      {"KLPlayStreamBuffer", [&](int32_t c) { return KLPlayStreamBuffer(c, &io); }},
      {"KLPlayStreamBufferEx", [&](int32_t c) { return KLPlayStreamBufferEx(c, &io, nullptr); }},
      {"KLReadStreamBuffer", [&](int32_t c) { return KLReadStreamBuffer(c, 0, buffer.data(), &length); }},
      {"KLReadStreamBufferEx", [&](int32_t c) { return KLReadStreamBufferEx(c, 0, buffer.data(), &length, nullptr); }},
      {"KLWriteStreamBuffer", [&](int32_t c) { return KLWriteStreamBuffer(c, 0, buffer.data(), 160); }},
      {"KLWriteStreamBufferEx", [&](int32_t c) { return KLWriteStreamBufferEx(c, 0, buffer.data(), 160, nullptr); }},
      {"KLSetRoute", [&](int32_t c) { return KLSetRoute(c, 1, 1); }},
      {"KLResetRoute", [&](int32_t c) { return KLResetRoute(c, 1, 1); }},
      {"KLMVIPSwitch", [&](int32_t c) { return KLMVIPSwitch(c, 1, 1); }},
      {"KLJoin first", [&](int32_t c) { return KLJoin(c, 2); }},
      {"KLJoin second", [&](int32_t c) { return KLJoin(2, c); }},
      {"KLSplit first", [&](int32_t c) { return KLSplit(c, 2); }},
      {"KLSplit second", [&](int32_t c) { return KLSplit(2, c); }},
      {"KLSetPoint listener", [&](int32_t c) { return KLSetPoint(c, 2); }},
      {"KLSetPoint talker", [&](int32_t c) { return KLSetPoint(2, c); }},
      {"KLResetPoint listener", [&](int32_t c) { return KLResetPoint(c, 2); }},
      {"KLResetPoint talker", [&](int32_t c) { return KLResetPoint(2, c); }},
      {"KLEnterGroup", [&](int32_t c) { return KLEnterGroup(0, c, 1); }},
      {"KLLeaveGroup", [&](int32_t c) { return KLLeaveGroup(0, c); }},
      {"KLSetVolume", [&](int32_t c) { return KLSetVolume(c, 1); }},
      {"KLStepVolume", [&](int32_t c) { return KLStepVolume(c, 1); }},
      {"KLGetCpmTone", [&](int32_t c) { return KLGetCpmTone(c, 1, &tone); }},
      {"KLSetCpmTone", [&](int32_t c) { return KLSetCpmTone(c, &tone); }},
      {"KLResetCpmTone", [&](int32_t c) { return KLResetCpmTone(c, 1); }},
      {"KLSetCpmToneMode", [&](int32_t c) { return KLSetCpmToneMode(c, 1); }},
      {"KLEnableCpmTone", [&](int32_t c) { return KLEnableCpmTone(c); }},
      {"KLDisableCpmTone", [&](int32_t c) { return KLDisableCpmTone(c); }},
      {"KLGetUsrTone", [&](int32_t c) { return KLGetUsrTone(c, 1, &byte, &action, &flags, &tone); }},
      {"KLSetUsrTone", [&](int32_t c) { return KLSetUsrTone(c, '1', 1, &tone); }},
      {"KLClearUsrTone", [&](int32_t c) { return KLClearUsrTone(c); }},
      {"KLSetUsrToneMode", [&](int32_t c) { return KLSetUsrToneMode(c, 1, 1); }},
      {"KLSetAlertTone", [&](int32_t c) { return KLSetAlertTone(c, &alert); }},
      {"KLGetAlertTone", [&](int32_t c) { return KLGetAlertTone(c, &alert); }},
      {"KLSetACTDRegs", [&](int32_t c) { return KLSetACTDRegs(c, &actd); }},
      {"KLGetACTDRegs", [&](int32_t c) { return KLGetACTDRegs(c, &actd); }},
      {"KLSetGenRegs", [&](int32_t c) { return KLSetGenRegs(c, 0, &gen); }},
      {"KLGetGenRegs", [&](int32_t c) { return KLGetGenRegs(c, 0, &gen); }},
      {"KLSetPSTN", [&](int32_t c) { return KLSetPSTN(c, &pstn); }},
      {"KLGetPSTN", [&](int32_t c) { return KLGetPSTN(c, &pstn); }},
      {"KLSetPxdRegs", [&](int32_t c) { return KLSetPxdRegs(c, &pxd); }},
      {"KLGetPxdRegs", [&](int32_t c) { return KLGetPxdRegs(c, &pxd); }},
      {"KLSetPxdEcho", [&](int32_t c) { return KLSetPxdEcho(c, 1); }},
      {"KLSetDetectionMode", [&](int32_t c) { return KLSetDetectionMode(c, 1); }},
      {"KLGetDetectionMode", [&](int32_t c) { return KLGetDetectionMode(c, &word); }},
      {"ZRQL_Send", [&](int32_t c) { return ZRQL_Send(c, 1); }},
      {"ZRQL_StopSend", [&](int32_t c) { return ZRQL_StopSend(c, 1); }},
      {"ZRQL_Parameters", [&](int32_t c) { return ZRQL_Parameters(c, 1, 1); }},
      {"ZRQL_Query", [&](int32_t c) { return ZRQL_Query(c, &word); }},
  };
  // The default world: eight voice channels and the board-level channel 9.
  for (const int32_t channel : {65536 + 1, 65536 + 9, 65536 + 129, -65535}) {
    // The whole table runs for one number before the next, on the same world and the same argument
    // blocks, with nothing reset in between.
    for (const auto& [name, call] : exports) {
      // All entries share the two checks below, so a failure can be placed only by this text, for
      // example "KLJoin second on 65545".
      SCOPED_TRACE(std::string(name) + " on " + std::to_string(channel));
      // Without the reset, the code left by the previous entry would satisfy the last error check
      // even if this export had set nothing.
      SetLastError(0);
      // The exact code matters: an export that rejected one of its other arguments first would
      // return a different error and fail here. EXPECT rather than ASSERT lets the loop go on, so
      // one run lists every export that fails.
      EXPECT_EQ(call(channel), KL_RET_INVALID_CHANNEL);
      // Exports that return the code must leave it as the last error too. For the two handler
      // entries this repeats the check above, since their value was read from the last error.
      EXPECT_EQ(GetLastError(), KL_RET_INVALID_CHANNEL);
    }
  }
  // Nothing reached channel 1: its line is still on hook.
  EXPECT_EQ(kl::test::worldState("trunk1"), "idle");
}

}  // namespace
}  // namespace kltest
