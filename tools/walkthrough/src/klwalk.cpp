// A console walk-through of the running drivers: loads the board API library
// (which accepts one running driver service), then asks every board device
// of each running driver (the ZRPCI devices, one per PCI board, and the one
// KLDSP device that serves every ISA board) for its version, board
// information, serial number and OEM text and shows the state of each
// channel. With --call it then places a call from channel 1 to the trunk line
// on channel 2 (its number from the world file, unless one is given) and
// shows both channels' events: off hook, dialling, ringing, answer, hang-up
// and the loop drop it causes; a call that fails leaves both lines on hook. With --join it joins a
// channel of one board to a channel of another (or two channels of the one
// board) through the library, plays a tone into the first channel's line and
// prints its level at the far end of the second line, then splits them and
// shows the silence that follows.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "kldsp/kldsp.h"
#include "sim/line/audio.h"
#include "sim/line/control.h"
#include "sim/line/world_lines.h"
#include "sim/world/boards.h"
#include "sim/world/world_file.h"
#include "win32/windows.h"

namespace {

bool control(HANDLE h, DWORD code, void* block, DWORD size, DWORD* returned = nullptr) {
  DWORD got = 0;
  BOOL ok = DeviceIoControl(h, code, block, size, block, size, &got, nullptr);
  if (returned) *returned = got;
  return ok != FALSE;
}

void failed(const char* what) { std::printf("  %-22s failed, error 0x%08X\n", what, unsigned(GetLastError())); }

const char* stateName(uint8_t state) { return state == CHST_IDLE ? "idle" : "busy"; }

void driverVersion(HANDLE h) {
  KLDSP_VERSION_REQUEST version{};
  if (control(h, IOCTL_KLDSP_L_VERSION, &version, sizeof version))
    std::printf("  %-22s 0x%03X, hardware 0x%04X, firmware 0x%04X\n", "driver version", version.word[0],
                version.word[1], version.word[2]);
  else
    failed("driver version");
}

// Each board walked, in the library's numbering order: its voice channels
// and where it sits (a PCI board's bus and slot; the ISA device's boards in
// its own order).
struct WalkedBoard {
  unsigned channels = 0;
  bool isa = false;
  unsigned bus = 0, slot = 0;
};
std::vector<WalkedBoard> walkedBoards;

// One board of a device: `board` picks it on a device that serves several
// (the ISA device); its channels are numbered from `first` on the device.

int walkBoard(HANDLE h, uint16_t board, bool isa) {
  KLDSP_BOARDINFO_REQUEST info{};
  info.board = board;
  unsigned channels = 0, first = 0;
  const bool known = control(h, IOCTL_KLDSP_L_GET_BOARDINFO, &info, sizeof info);
  if (known) {
    channels = info.info[4];
    if (isa) first = info.info[3];
    std::printf("  %-22s", "board information");
    for (uint16_t w : info.info) std::printf(" %04X", w);
    std::printf(" (%u voice channels)\n", channels);
  } else {
    failed("board information");
  }

  KLDSP_SERIAL_REQUEST serial{};
  serial.board = board;
  if (control(h, IOCTL_KLDSP_L_GET_BOARD_SERIAL_NUMBER, &serial, sizeof serial)) {
    std::printf("  %-22s", "serial number");
    for (uint8_t b : serial.serialNumber) std::printf(" %02X", b);
    std::printf("\n");
  } else {
    failed("serial number");
  }

  KLDSP_XBOARDINFO_REQUEST xinfo{};
  xinfo.board = board;
  const bool placed = control(h, IOCTL_KLDSP_L_XBOARDINFO, &xinfo, sizeof xinfo);
  if (known)
    walkedBoards.push_back(
        {channels, isa, placed ? unsigned(xinfo.pciBus) : ~0u, placed ? unsigned(xinfo.pciSlot) : ~0u});
  if (!placed)
    failed("extended information");
  else if (isa)
    std::printf("  %-22s hardware 0x%04X 0x%04X\n", "extended information", xinfo.hardware1, xinfo.hardware2);
  else
    std::printf("  %-22s hardware 0x%04X 0x%04X, PCI bus %u slot %u\n", "extended information", xinfo.hardware1,
                xinfo.hardware2, xinfo.pciBus, xinfo.pciSlot);

  KLDSP_OEM_REQUEST oem{};
  oem.board = board;
  if (control(h, IOCTL_KLDSP_L_OEM, &oem, sizeof oem)) {
    oem.text[sizeof oem.text - 1] = 0;
    std::printf("  %-22s \"%s\"\n", "OEM text", oem.text);
  } else {
    failed("OEM text");
  }

  for (unsigned c = first; c < first + channels; ++c) {
    KLDSP_CHANSTAT_REQUEST stat{};
    stat.channel = uint16_t(c);
    if (!control(h, IOCTL_KLDSP_L_CHANSTAT, &stat, sizeof stat)) {
      failed(("channel " + std::to_string(c + 1)).c_str());
      return 1;
    }
    std::printf("  channel %-14u %s (state %u)\n", c + 1, stateName(stat.status.state), stat.status.state);
  }
  return 0;
}

int walkPciBoard(int n, HANDLE h) {
  std::printf("board %d (\\\\.\\ZRPCI%d)\n", n, n);
  driverVersion(h);
  return walkBoard(h, 0, false);
}

// The ISA device: what it serves, then each of its boards. Returns the
// failures; *boards the boards it serves.
int walkIsaDevice(HANDLE h, int* boards) {
  KLDSP_CHECK_REQUEST check{};
  *boards = 0;
  if (!control(h, IOCTL_KLDSP_L_CHECK, &check, sizeof check)) {
    failed("ISA device check");
    return 1;
  }
  *boards = check.boardChannels;
  std::printf("ISA device \\\\.\\KLDSP: %u board(s), %u voice channels\n", check.boardChannels, check.channels);
  driverVersion(h);
  int failures = 0;
  for (uint16_t b = 0; b < check.boardChannels; ++b) {
    std::printf("board %u of \\\\.\\KLDSP\n", b);
    failures += walkBoard(h, b, true);
  }
  return failures;
}

const char* eventName(uint16_t code) {
  switch (code) {
    case EVT_OFFHOOK:
      return "EVT_OFFHOOK";
    case EVT_ONHOOK:
      return "EVT_ONHOOK";
    case EVT_DIALED:
      return "EVT_DIALED";
    case EVT_IO_COMPLETED:
      return "EVT_IO_COMPLETED";
    case EVT_RINGS:
      return "EVT_RINGS";
    case EVT_LOOP_DROP:
      return "EVT_LOOP_DROP";
    case EVT_LOOP_ON:
      return "EVT_LOOP_ON";
    case EVT_LINE:
      return "EVT_LINE";
    case EVT_REVERSAL:
      return "EVT_REVERSAL";
    case EVT_CPM_STOP:
      return "EVT_CPM_STOP";
    case EVT_DIGIT:
      return "EVT_DIGIT";
    case EVT_CALLID_START:
      return "EVT_CALLID_START";
    case EVT_CALLID_STOP:
      return "EVT_CALLID_STOP";
    case EVT_CALLID_MSGLEN:
      return "EVT_CALLID_MSGLEN";
    default:
      return "event";
  }
}

// Takes every queued event of a channel, printing each; returns whether one
// with the code was among them.
bool drainEvents(HANDLE h, uint16_t channel, uint16_t wanted) {
  bool seen = false;
  for (;;) {
    KLDSP_EVENT_REQUEST request{};
    request.channel = channel;
    request.action = 1;
    if (!control(h, IOCTL_KLDSP_L_EVENT, &request, sizeof request)) return seen;
    const KLDSP_QUEUE_EVENT e = request.event;
    std::printf("  channel %u: %-18s value %u\n", unsigned(channel + 1), eventName(e.code), unsigned(e.value));
    if (e.code == wanted) seen = true;
  }
}

// Waits up to `ms` for an event of the channel, printing every event of both.
bool waitEvent(HANDLE h, uint16_t channel, uint16_t wanted, uint16_t other, unsigned ms) {
  for (unsigned waited = 0; waited <= ms; waited += 50) {
    drainEvents(h, other, 0);
    if (drainEvents(h, channel, wanted)) return true;
    Sleep(50);
  }
  return false;
}

bool hook(HANDLE h, uint16_t channel, bool offHook) {
  KLDSP_HOOK_REQUEST request{};
  request.channel = channel;
  request.hookState = offHook ? 0 : 1;
  if (control(h, IOCTL_KLDSP_L_HOOK, &request, sizeof request)) return true;
  failed(offHook ? "off hook" : "on hook");
  return false;
}

// Both lines of the call go back on hook, whatever state a failed call left them in.
void hangUpBoth(HANDLE h, const bool offHook[2]) {
  for (uint16_t c : {uint16_t(0), uint16_t(1)})
    if (offHook[c]) {
      hook(h, c, false);
      waitEvent(h, c, EVT_ONHOOK, uint16_t(1 - c), 2000);
    }
}

// Channel 1 calls the trunk line on channel 2 through the simulated exchange.
int walkCall(HANDLE h, const std::string& number) {
  std::printf("call from channel 1 to %s (channel 2)\n", number.c_str());
  for (uint16_t c : {uint16_t(0), uint16_t(1)}) {
    KLDSP_SET_EVENTS_REQUEST events{};
    events.channel = c;
    events.eventMask =
        KLDSP_EVMASK_LOOP_DROP | KLDSP_EVMASK_RINGS | KLDSP_EVMASK_OFFHOOK | KLDSP_EVMASK_ONHOOK | KLDSP_EVMASK_LOOP_ON;
    events.numRings = 1;
    if (!control(h, IOCTL_KLDSP_L_SET_EVENTS, &events, sizeof events)) {
      failed("event mask");
      return 1;
    }
  }
  bool offHook[2] = {false, false};
  auto fail = [&](const char* why) {
    if (why) std::printf("  %s\n", why);
    hangUpBoth(h, offHook);
    std::printf("call failed: both lines put back on hook.\n");
    return 1;
  };
  if (!(offHook[0] = hook(h, 0, true))) return fail(nullptr);
  drainEvents(h, 0, 0);

  KLDSP_DIAL_REQUEST dial{};
  dial.channel = 0;
  std::snprintf(dial.dialString, sizeof dial.dialString, "%s", number.c_str());
  if (!control(h, IOCTL_KLDSP_L_DIAL_NORM, &dial, sizeof dial)) {
    failed("dial");
    return fail(nullptr);
  }
  drainEvents(h, 0, 0);
  if (!waitEvent(h, 1, EVT_RINGS, 0, 15000)) return fail("channel 2 did not ring");
  if (!(offHook[1] = hook(h, 1, true))) return fail(nullptr);  // channel 2 answers
  drainEvents(h, 1, 0);
  Sleep(500);                                    // the call stays up for half a second
  if (!hook(h, 0, false)) return fail(nullptr);  // channel 1 hangs up
  offHook[0] = false;
  drainEvents(h, 0, 0);
  if (!waitEvent(h, 1, EVT_LOOP_DROP, 0, 10000)) return fail("channel 2 saw no loop drop");
  if (!hook(h, 1, false)) return fail(nullptr);
  drainEvents(h, 1, 0);
  std::printf("call ended.\n");
  return 0;
}

// ---- Switching -------------------------------------------------------------

namespace line = kl::sim::line;
namespace world = kl::sim::world;

constexpr double kToneDbm0 = -20;
constexpr double kToneHz = 1000;
constexpr unsigned kToneMs = 1500;
constexpr double kSilentDbm0 = -50;

// A line of the simulated world and the board (world section) and channel it is on.
struct WorldLine {
  std::string name, board;
  unsigned channel = 0;
};

// The world's lines in the order the world lists them.
bool worldLines(line::ControlClient& world, std::vector<WorldLine>& lines) {
  const line::ControlReply reply = world.request("list");
  if (!reply.ok) return false;
  for (const std::string& l : reply.lines) {
    std::istringstream in(l);
    std::string kind, name, number, state, board;
    unsigned channel = 0;
    if (!(in >> kind >> name >> number >> state >> board >> channel)) continue;
    if (kind == "line") lines.push_back({name, board, channel});
  }
  return true;
}

// The walked board each board section of the world is: a PCI board by its
// bus and slot (the driver numbers them in bus order, whatever order the
// world lists them in), an ISA board by its place among the ISA boards; and,
// when asked for, the world's lines. Says so, under `what`, when the world
// file cannot be read.
bool boardSections(const char* what, std::vector<std::pair<std::string, size_t>>& sections,
                   std::vector<line::LineConfig>* lines = nullptr) {
  try {
    const world::Document doc = world::load();
    for (const world::PciBoardConfig& c : world::pciBoards(doc)) {
      size_t at = 0;
      while (at < walkedBoards.size() &&
             (walkedBoards[at].isa || walkedBoards[at].bus != c.bus || walkedBoards[at].slot != c.slot))
        ++at;
      sections.emplace_back(c.name, at);
    }
    size_t isaSeen = 0;
    for (const world::IsaBoardConfig& c : world::isaBoards(doc)) {
      size_t at = 0, nth = 0;
      for (; at < walkedBoards.size(); ++at)
        if (walkedBoards[at].isa && nth++ == isaSeen) break;
      sections.emplace_back(c.name, at);
      ++isaSeen;
    }
    if (lines) *lines = line::readExchangeConfig(doc).lines;
    return true;
  } catch (const world::WorldError& e) {
    std::printf("%s: the world file cannot be read: %s\n", what, e.what());
    return false;
  }
}

// The number of the world's line on the second channel of walked board
// `board`; empty when the world has none there.
std::string secondChannelNumber(size_t board) {
  std::vector<std::pair<std::string, size_t>> sections;
  std::vector<line::LineConfig> lines;
  if (!boardSections("call", sections, &lines)) return "";
  for (const line::LineConfig& l : lines)
    for (const auto& [name, at] : sections)
      if (l.channel == 1 && name == l.board && at == board) return l.number;
  return "";
}

// The call of --call on the device whose channels 1 and 2 are those of
// walked board `board`: to the given number, else to the world's line there.
int callOnDevice(HANDLE h, const char* given, size_t board) {
  const std::string number = given ? std::string(given) : secondChannelNumber(board);
  if (number.empty()) {
    std::printf("call: the world has no line with a number on channel 2\n");
    return 1;
  }
  return walkCall(h, number);
}

std::string tempPath(const char* what) {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir && *dir ? dir : "/tmp") + "/klwalk-" + std::to_string(getpid()) + "-" + what;
}

// The level (dBm0) of the loudest half second `to` carries while a tone is
// played into `from`.
bool toneHeard(line::ControlClient& world, const std::string& from, const std::string& to, double* dbm0) {
  const std::string tone = tempPath("tone.raw"), heard = tempPath("heard.wav");
  std::vector<int16_t> pcm(line::kSampleRate * kToneMs / 1000);
  const double amplitude = line::dbm0ToAmplitude(kToneDbm0);
  for (size_t i = 0; i < pcm.size(); ++i)
    pcm[i] = int16_t(std::lround(amplitude * std::sin(2 * M_PI * kToneHz * double(i) / line::kSampleRate)));
  std::ofstream(tone, std::ios::binary)
      .write(reinterpret_cast<const char*>(pcm.data()), std::streamsize(pcm.size() * 2));
  bool ok = world.request("record " + to + " " + heard).ok && world.request("play " + from + " " + tone).ok;
  Sleep(kToneMs + 1000);  // the tone's time on the line and the frames the lines buffer
  ok = world.request("record " + to + " stop").ok && ok;
  std::ifstream in(heard, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
  std::remove(tone.c_str());
  std::remove(heard.c_str());
  if (!ok) return false;
  std::vector<int16_t> samples(bytes.size() > 44 ? (bytes.size() - 44) / 2 : 0);
  if (!samples.empty()) std::memcpy(samples.data(), bytes.data() + 44, samples.size() * 2);
  const size_t window = line::kSampleRate / 2;
  double loudest = 0;
  for (size_t at = 0; at + window <= samples.size(); at += line::kFrameSamples)
    loudest = std::max(loudest, line::rms(std::span<const int16_t>(samples).subspan(at, window)));
  *dbm0 = loudest > 0 ? line::amplitudeToDbm0(loudest * std::sqrt(2.0)) : -99;
  return true;
}

std::string levelText(double dbm0) {
  if (dbm0 < kSilentDbm0) return "silence";
  char text[32];
  std::snprintf(text, sizeof text, "%.1f dBm0", dbm0);
  return text;
}

using JoinFunction = uint32_t (*)(int32_t, int32_t);
using StartFunction = uint32_t (*)(uint16_t*);

// Joins the first line's channel to a channel of another board (or of the
// same board when there is one board), measures, splits and measures again.
int walkJoin(HMODULE library, bool isa) {
  auto join = reinterpret_cast<JoinFunction>(reinterpret_cast<void*>(GetProcAddress(library, "KLJoin")));
  auto split = reinterpret_cast<JoinFunction>(reinterpret_cast<void*>(GetProcAddress(library, "KLSplit")));
  auto start = reinterpret_cast<StartFunction>(reinterpret_cast<void*>(GetProcAddress(library, "KLStartMUX")));
  const auto sockets = line::controlSockets();
  line::ControlClient world;
  std::string error;
  std::vector<WorldLine> lines;
  std::vector<std::pair<std::string, size_t>> sections;
  if (!join || !split || !start || sockets.size() != 1 || !world.connect(sockets[0], error) ||
      !worldLines(world, lines)) {
    std::printf("join: the simulated world's lines cannot be reached\n");
    return 1;
  }
  if (!boardSections("join", sections)) return 1;
  auto boardOf = [&](const WorldLine& l) {
    for (const auto& [name, at] : sections)
      if (name == l.board) return at;
    return walkedBoards.size();
  };
  // The library numbers channels from 1, board after board.
  auto channelOf = [&](const WorldLine& l) {
    int32_t channel = int32_t(l.channel) + 1;
    for (size_t b = 0; b < boardOf(l) && b < walkedBoards.size(); ++b) channel += int32_t(walkedBoards[b].channels);
    return channel;
  };
  // Lines on boards the walk reached, the first two of different boards if
  // there are such.
  std::vector<const WorldLine*> reached;
  for (const WorldLine& l : lines)
    if (boardOf(l) < walkedBoards.size() && l.channel < walkedBoards[boardOf(l)].channels) reached.push_back(&l);
  const WorldLine* one = reached.empty() ? nullptr : reached[0];
  const WorldLine* two = nullptr;
  for (const WorldLine* l : reached)
    if (boardOf(*l) != boardOf(*one)) {
      two = l;
      break;
    }
  if (!two && reached.size() > 1) two = reached[1];
  if (!one || !two) {
    std::printf("join: the world has no two lines to join\n");
    return 1;
  }
  const int32_t a = channelOf(*one), b = channelOf(*two);
  std::printf("join channel %d (board %zu, line %s) and channel %d (board %zu, line %s)\n", a, boardOf(*one),
              one->name.c_str(), b, boardOf(*two), two->name.c_str());
  uint16_t reply = 0;
  if (isa) start(&reply);  // a switch already started stays as it is
  if (const uint32_t status = join(a, b)) {
    std::printf("  KLJoin failed, error 0x%08X\n", status);
    return 1;
  }
  double joined = 0, apart = 0;
  if (!toneHeard(world, one->name, two->name, &joined)) return 1;
  std::printf("  tone of %.1f dBm0 at %.0f Hz into %s: %s hears %s\n", kToneDbm0, kToneHz, one->name.c_str(),
              two->name.c_str(), levelText(joined).c_str());
  if (const uint32_t status = split(a, b)) {
    std::printf("  KLSplit failed, error 0x%08X\n", status);
    return 1;
  }
  if (!toneHeard(world, one->name, two->name, &apart)) return 1;
  std::printf("  split: %s hears %s\n", two->name.c_str(), levelText(apart).c_str());
  return joined >= kSilentDbm0 && apart < kSilentDbm0 ? 0 : 1;
}

HANDLE openDevice(const char* name) {
  return CreateFileA(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                     nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  bool call = false, joinChannels = false;
  const char* number = nullptr;  // --call's own number; else the world's on channel 2
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--call") == 0) {
      call = true;
      if (i + 1 < argc && argv[i + 1][0] != '-') number = argv[++i];
    } else if (std::strcmp(argv[i], "--join") == 0) {
      joinChannels = true;
    } else {
      std::fprintf(stderr, "usage: klwalk [--call [NUMBER]] [--join]\n");
      return 2;
    }
  }
  // The library binds to one running driver: with both running it refuses,
  // and the walk goes on through the devices themselves.
  HMODULE library = LoadLibraryA("KLDSPDLL");
  if (library)
    std::printf("The board API library loaded and found the running driver.\n");
  else
    std::printf("The board API library refused to load: error %u\n", unsigned(GetLastError()));

  int boards = 0, failures = 0;
  bool called = false;
  for (int n = 0; n < 8; ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "\\\\.\\ZRPCI%d", n);
    HANDLE h = openDevice(name);
    if (h == INVALID_HANDLE_VALUE) break;
    ++boards;
    failures += walkPciBoard(n, h);
    if (call && !called) {
      failures += callOnDevice(h, number, walkedBoards.empty() ? 0 : walkedBoards.size() - 1);
      called = true;
    }
    CloseHandle(h);
  }
  HANDLE isa = openDevice("\\\\.\\KLDSP");
  const bool isaRuns = isa != INVALID_HANDLE_VALUE;
  if (isa != INVALID_HANDLE_VALUE) {
    int isaBoards = 0;
    failures += walkIsaDevice(isa, &isaBoards);
    boards += isaBoards;
    if (call && !called && isaBoards > 0) {
      failures += callOnDevice(isa, number, walkedBoards.size() - size_t(isaBoards));
      called = true;
    }
    CloseHandle(isa);
  }
  if (joinChannels && boards > 0) {
    if (library)
      failures += walkJoin(library, isaRuns);  // a loaded library binds the one driver running
    else
      std::printf("join: the board API library is needed to join channels\n");
  }
  if (library) FreeLibrary(library);
  if (boards == 0) {
    std::printf("No board device answers: is a driver service (ZRPCI or KLDSP) running?\n");
    return 1;
  }
  std::printf("%d board(s) answered.\n", boards);
  return failures ? 1 : 0;
}
