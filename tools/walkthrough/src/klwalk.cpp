// A console walk-through of the running drivers: loads the board API library
// (which accepts one running driver service), then asks every board device
// of each running driver (the ZRPCI devices, one per PCI board, and the one
// KLDSP device that serves every ISA board) for its version, board
// information, serial number and OEM text and shows the state and line type
// of each channel. With --call it then places a call from channel 1 to the
// trunk line on channel 2 (call_walk.h); with --join it joins two channels
// through the library and measures what passes (join_walk.h).
#include <cstdio>
#include <cstring>
#include <string>

#include "call_walk.h"
#include "device_walk.h"
#include "join_walk.h"
#include "kldspdll/kldspdll.h"
#include "win32/windows.h"
#include "win32/winsvc.h"

namespace {

using namespace klwalk;

int usage(FILE* to) {
  std::fprintf(to,
               "usage: klwalk [--call [NUMBER]] [--join]\n"
               "  Walks the board devices of the running drivers (ZRPCI, KLDSP) and their channels.\n"
               "  --call [NUMBER]  channel 1 calls NUMBER (default: the world's line on channel 2)\n"
               "  --join           joins two channels through the board API library and measures a tone\n");
  return to == stdout ? 0 : 2;
}

bool serviceRuns(const char* name) {
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (!manager) return false;
  bool runs = false;
  if (SC_HANDLE service = OpenServiceA(manager, name, SERVICE_QUERY_STATUS)) {
    SERVICE_STATUS status{};
    runs = QueryServiceStatus(service, &status) && status.dwCurrentState == SERVICE_RUNNING;
    CloseServiceHandle(service);
  }
  CloseServiceHandle(manager);
  return runs;
}

// Loads the board API library and says what it found: the driver it binds,
// or why it refused or binds none.
HMODULE loadLibrary(int32_t* busType) {
  *busType = -1;
  HMODULE library = LoadLibraryA("KLDSPDLL");
  if (!library) {
    const unsigned error = unsigned(GetLastError());
    if (serviceRuns("ZRPCI") && serviceRuns("KLDSP"))
      std::printf(
          "The board API library refused to load (error %u): both driver services, ZRPCI and KLDSP, run, and it "
          "binds only one; the walk goes on through the devices themselves.\n",
          error);
    else
      std::printf("The board API library refused to load: error %u\n", error);
    return nullptr;
  }
  auto getBusType =
      reinterpret_cast<decltype(&KLGetBusType)>(reinterpret_cast<void*>(GetProcAddress(library, "KLGetBusType")));
  if (getBusType) getBusType(busType);
  if (*busType == 0 || *busType == 1)
    std::printf("The board API library loaded and found the running driver, %s.\n", *busType == 0 ? "ZRPCI" : "KLDSP");
  else
    std::printf("The board API library loaded but found no running driver (neither ZRPCI nor KLDSP runs).\n");
  return library;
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
    } else if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      return usage(stdout);
    } else {
      std::fprintf(stderr, "klwalk: unknown option %s\n", argv[i]);
      return usage(stderr);
    }
  }
  // The library binds to one running driver: with both running it refuses,
  // and the walk goes on through the devices themselves.
  int32_t busType = -1;
  HMODULE library = loadLibrary(&busType);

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
      failures += walkCall(h, "zrpci", walkedBoards().empty() ? 0 : walkedBoards().size() - 1, number);
      called = true;
    }
    CloseHandle(h);
  }
  HANDLE isa = openDevice("\\\\.\\KLDSP");
  if (isa != INVALID_HANDLE_VALUE) {
    int isaBoards = 0;
    failures += walkIsaDevice(isa, &isaBoards);
    boards += isaBoards;
    if (call && !called && isaBoards > 0) {
      failures += walkCall(isa, "kldsp", walkedBoards().size() - size_t(isaBoards), number);
      called = true;
    }
    CloseHandle(isa);
  }
  // What became of the join, for the closing line.
  std::string join;
  if (joinChannels && boards > 0) {
    if (!library) {
      std::printf("join skipped: joins go through the board API library, which did not load\n");
      join = "; the join was skipped";
    } else {
      switch (walkJoin(library, busType == 1)) {
        case JoinResult::kMade:
          join = "; the join was made";
          break;
        case JoinResult::kRefused:
          join = "; the join was refused: the boards cannot switch";
          break;
        case JoinResult::kFailed:
          join = "; the join failed";
          ++failures;
          break;
      }
    }
  }
  if (library) FreeLibrary(library);
  if (boards == 0) {
    std::printf("No board device answers: is a driver service (ZRPCI or KLDSP) running?\n");
    return 1;
  }
  std::printf("%d board(s) answered%s.\n", boards, join.c_str());
  return failures ? 1 : 0;
}
