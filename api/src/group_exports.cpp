// Conference group exports: the ISA driver keeps its groups itself; with the
// PCI driver the library builds them out of routes (ConferenceGroups).
#include <algorithm>
#include <cstring>

#include "board_api_app.h"
#include "driver_call.h"
#include "kldsp/kldsp.h"
#include "kldspdll/kllink.h"
#include "kldspdll/klstatus.h"
#include "kldspdll/klswitch.h"
#include "text_log.h"

using kldsp::theApp;

namespace {

// Decides for the group exports below who does the work: on the PCI bus theApp().conferenceGroups
// does, otherwise the request goes to the driver as a mux block addressed to channel 0. An export
// first checks that a driver was found, through checkBus or as part of the channel check, and only
// then asks for the bus type. The simple actions share sendMux; status and entry arrays have
// blocks of their own. Apart from the groups held in theApp(), nothing is remembered between
// calls.
bool emulated() { return theApp().busType == kldsp::kBusPci; }

// Turns validateBusType's 1 for success into the exports' convention, where 0 is success, and
// stores the error.
uint32_t checkBus() {
  if (kldsp::validateBusType()) return 0;
  SetLastError(KL_RET_NOT_STARTED);
  return KL_RET_NOT_STARTED;
}

// The last error is set after logging, so nothing the logging does can replace it.
uint32_t refuse(const char* title, const char* text) {
  kldsp::logMessage(kldsp::kLogError, title, "%s", text);
  SetLastError(KL_RET_INVALID_PARAM);
  return KL_RET_INVALID_PARAM;
}

// The block is also the reply, which is how KLOpenGroup learns the new group's number.
uint32_t sendMux(KLDSP_MUX_REQUEST* request, const char* title) {
  return kldsp::callDriver(0, IOCTL_KLDSP_L_MUX, request, sizeof *request, title);
}

// For actions that need only a group: both operands stay 0, and the group number is cut to 16
// bits.
uint32_t sendMux(uint16_t action, int32_t group, const char* title) {
  KLDSP_MUX_REQUEST request{};
  request.action = action;
  request.group = static_cast<uint16_t>(group);
  return sendMux(&request, title);
}

// The entries the ISA driver keeps per group: indexes 0 to word 11 of the
// system information, as many as the request holds.
size_t groupArrayEntries() {
  // Word 11 is the highest index, so a value of 31 means 32 entries. The cap keeps the callers'
  // loops inside the request's array, and a failed query gives 0 entries.
  KL_SYSTEM_INFO info{};
  if (KLCheckLink(&info) != 0) return 0;
  return std::min<size_t>(size_t{info.words[11]} + 1, std::size(KLDSP_MUX_ARRAY_REQUEST{}.words));
}

}  // namespace

extern "C" uint32_t KLOpenGroup(int32_t* group) {
  if (const uint32_t status = checkBus()) return status;
  if (emulated()) return theApp().conferenceGroups.open(group);
  KLDSP_MUX_REQUEST request{};
  request.action = KLDSP_MUX_OPEN;
  const uint32_t status = sendMux(&request, "KLOpenGroup");
  // A null pointer is accepted with this driver: the group is opened all the same, but its number
  // is not handed over.
  if (status == 0 && group) *group = request.group;
  return status;
}

extern "C" uint32_t KLCloseGroup(int32_t group) {
  if (const uint32_t status = checkBus()) return status;
  if (emulated()) return theApp().conferenceGroups.close(group);
  return sendMux(KLDSP_MUX_CLOSE, group, "KLCloseGroup");
}

extern "C" uint32_t KLResetGroup(int32_t group) {
  if (const uint32_t status = checkBus()) return status;
  if (emulated()) return theApp().conferenceGroups.resetGroup(group);
  return sendMux(KLDSP_MUX_RESET, group, "KLResetGroup");
}

extern "C" uint32_t KLEnterGroup(int32_t group, int32_t channel, int32_t direction) {
  if (const uint32_t status = kldsp::checkChannelArgument(channel)) return status;
  // The channel is narrowed to 16 bits only after the check has seen the full value.
  const int c = static_cast<int16_t>(channel);
  if (emulated()) return theApp().conferenceGroups.enter(group, c, direction);
  KLDSP_MUX_REQUEST request{};
  request.action = KLDSP_MUX_ENTER;
  request.group = static_cast<uint16_t>(group);
  // The driver counts channels from 0 here, so channel 1 is sent as 0; ConferenceGroups above gets
  // the number counted from 1.
  request.operand1 = static_cast<uint16_t>(c - 1);
  request.operand2 = static_cast<uint16_t>(direction);
  return sendMux(&request, "KLEnterGroup");
}

extern "C" uint32_t KLLeaveGroup(int32_t group, int32_t channel) {
  if (const uint32_t status = kldsp::checkChannelArgument(channel)) return status;
  const int c = static_cast<int16_t>(channel);
  if (emulated()) return theApp().conferenceGroups.leave(group, c);
  KLDSP_MUX_REQUEST request{};
  request.action = KLDSP_MUX_LEAVE;
  request.group = static_cast<uint16_t>(group);
  // Must use the same numbering as KLEnterGroup, or another channel would be taken out of the
  // group.
  request.operand1 = static_cast<uint16_t>(c - 1);
  return sendMux(&request, "KLLeaveGroup");
}

extern "C" uint32_t KLHoldGroup(int32_t group) {
  if (const uint32_t status = checkBus()) return status;
  if (emulated()) return theApp().conferenceGroups.hold(group);
  return sendMux(KLDSP_MUX_HOLD, group, "KLHoldGroup");
}

extern "C" uint32_t KLUnholdGroup(int32_t group) {
  if (const uint32_t status = checkBus()) return status;
  if (emulated()) return theApp().conferenceGroups.unhold(group);
  return sendMux(KLDSP_MUX_UNHOLD, group, "KLUnholdGroup");
}

extern "C" uint32_t KLStatusGroup(int32_t group, KL_GROUP_STATUS* status) {
  if (const uint32_t bus = checkBus()) return bus;
  if (emulated()) return theApp().conferenceGroups.status(group, status);
  // Tested only on the driver's path; with the PCI driver the pointer goes to ConferenceGroups as
  // it is.
  if (!status) return refuse("KLStatusGroup", "Pointer is NULL");
  KLDSP_MUX_STATUS_REQUEST request{};
  request.group = static_cast<uint16_t>(group);
  const uint32_t result = kldsp::callDriver(0, IOCTL_KLDSP_L_MUX_STATUS, &request, sizeof request, "KLStatusGroup");
  if (result != 0) return result;
  // The reply's four status words go into the caller's structure in the order they arrive, and
  // only once the request has succeeded.
  uint16_t words[4];
  std::memcpy(words, request.status, sizeof words);
  *status = KL_GROUP_STATUS{words[0], words[1], words[2], words[3]};
  return 0;
}

extern "C" uint32_t KLGetGroup(int32_t group, uint32_t* entries) {
  if (const uint32_t status = checkBus()) return status;
  // With the PCI driver the call succeeds without touching the entries, so a caller must not read
  // them as an answer.
  if (emulated()) return 0;
  if (!entries) return refuse("KLGetGroup", "Pointer is NULL");
  KLDSP_MUX_ARRAY_REQUEST request{};
  request.action = KLDSP_MUX_ARRAY_GET;
  request.group = static_cast<uint16_t>(group);
  // The caller's array must have room for this many entries, since its size is not passed in.
  const size_t count = groupArrayEntries();
  const uint32_t status = kldsp::callDriver(0, IOCTL_KLDSP_L_MUX_ARRAY, &request, sizeof request, "KLGetGroup");
  if (status != 0) return status;
  // Each 16-bit word is widened to the caller's 32-bit entry.
  for (size_t i = 0; i < count; ++i) entries[i] = request.words[i];
  return 0;
}

extern "C" uint32_t KLSetGroup(int32_t group, const uint32_t* entries) {
  if (const uint32_t status = checkBus()) return status;
  if (emulated()) return 0;
  if (!entries) return refuse("KLSetGroup", "Pointer is NULL");
  KLDSP_MUX_ARRAY_REQUEST request{};
  request.action = KLDSP_MUX_ARRAY_SET;
  request.group = static_cast<uint16_t>(group);
  const size_t count = groupArrayEntries();
  // Only the low 16 bits of an entry are sent: 0x12345 goes out as 0x2345. Words beyond the count
  // stay 0.
  for (size_t i = 0; i < count; ++i) request.words[i] = static_cast<uint16_t>(entries[i]);
  return kldsp::callDriver(0, IOCTL_KLDSP_L_MUX_ARRAY, &request, sizeof request, "KLSetGroup");
}
