// klcontrol: the Control Panel of this platform. Lists the applets
// installed in the system directory (the files ending ".cpl") with their
// names and descriptions, and opens one as a double click in the Control
// Panel does.
//
//   klcontrol [list]
//   klcontrol open <applet file or name> [index]
#include <dirent.h>
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kl/root.h"
#include "ui/control_panel.h"
#include "win32/winbase.h"

namespace {

struct Applet {
  std::string file;
  std::string path;
};

// The order of readdir is undefined, so the sort fixes both the order of the listing and which
// applet open() reaches first. A directory that cannot be opened gives an empty list, not an
// error.
std::vector<Applet> installedApplets() {
  std::vector<Applet> applets;
  const std::string dir = kl::root::systemDir();
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      // The length test comes first so that the pointer to the last four characters stays inside
      // the name. It also drops a file called just ".cpl", whose stem would be empty.
      if (name.size() > 4 && strcasecmp(name.c_str() + name.size() - 4, ".cpl") == 0)
        applets.push_back({name, dir + "/" + name});
    }
    closedir(d);
  }
  std::sort(applets.begin(), applets.end(),
            [](const Applet& a, const Applet& b) { return strcasecmp(a.file.c_str(), b.file.c_str()) < 0; });
  return applets;
}

// An applet file loaded and initialised; unloaded (after CPL_EXIT) at the end.
class LoadedApplet {
 public:
  // Each step runs only if the one before it succeeded: load, find the entry point, CPL_INIT,
  // CPL_GETCOUNT. After a failure ok() is false and count() is 0.
  explicit LoadedApplet(const Applet& applet) : module_(LoadLibraryA(applet.path.c_str())) {
    if (module_) entry_ = AppletEntryPoint(GetProcAddress(module_, kAppletEntryPoint));
    if (entry_ && entry_(nullptr, CPL_INIT, 0, 0) != 0) {
      initialised_ = true;
      count_ = entry_(nullptr, CPL_GETCOUNT, 0, 0);
    }
  }
  // CPL_EXIT has to go out before FreeLibrary, because entry_ points into the module. It is sent
  // only if CPL_INIT succeeded, while a library that loaded but is no applet is still freed.
  ~LoadedApplet() {
    if (initialised_) entry_(nullptr, CPL_EXIT, 0, 0);
    if (module_) FreeLibrary(module_);
  }
  // A copy would send CPL_EXIT and free the module a second time.
  LoadedApplet(const LoadedApplet&) = delete;
  LoadedApplet& operator=(const LoadedApplet&) = delete;

  bool ok() const { return initialised_; }
  int count() const { return count_; }
  // Call this only when ok() is true, since entry_ is used without a check.
  NEWCPLINFO inquire(int index) const {
    NEWCPLINFO info;
    std::memset(&info, 0, sizeof info);
    entry_(nullptr, CPL_NEWINQUIRE, index, reinterpret_cast<intptr_t>(&info));
    // The structure was zeroed, so an applet that ignores CPL_NEWINQUIRE leaves dwSize at 0 and
    // takes this branch. A name with string id 101 is then shown as "#101".
    if (info.dwSize != sizeof info || info.szName[0] == '\0') {
      // An applet that answers only CPL_INQUIRE names its strings by id.
      CPLINFO old{};
      entry_(nullptr, CPL_INQUIRE, index, reinterpret_cast<intptr_t>(&old));
      std::snprintf(info.szName, sizeof info.szName, "#%d", int(old.idName));
      std::snprintf(info.szInfo, sizeof info.szInfo, "#%d", int(old.idInfo));
      info.lData = uint32_t(old.lData);
    }
    return info;
  }
  // The info must come from inquire() for the same index, because its lData goes back to the
  // applet with both messages.
  void open(int index, const NEWCPLINFO& info) const {
    entry_(nullptr, CPL_DBLCLK, index, intptr_t(int32_t(info.lData)));
    entry_(nullptr, CPL_STOP, index, intptr_t(int32_t(info.lData)));
  }

 private:
  HMODULE module_;
  APPLET_PROC entry_ = nullptr;
  bool initialised_ = false;
  int count_ = 0;
};

// Needs a name of at least four characters, which installedApplets() ensures.
std::string stem(const std::string& file) { return file.substr(0, file.size() - 4); }

int list() {
  for (const Applet& a : installedApplets()) {
    LoadedApplet applet(a);
    if (!applet.ok()) {
      // Such a file is reported and passed over; the exit status of the listing stays 0.
      std::fprintf(stderr, "klcontrol: %s is not a Control Panel applet\n", a.file.c_str());
      continue;
    }
    for (int i = 0; i < applet.count(); ++i) {
      const NEWCPLINFO info = applet.inquire(i);
      std::printf("%s\t%d\t%s\t%s\n", a.file.c_str(), i, info.szName, info.szInfo);
    }
  }
  return 0;
}

// The index counts only when the file name or its stem matches; a display name matches at whatever
// index it has. The first match wins. Names are known only to a running applet, so each one before
// the match is loaded and unloaded on the way.
int open(const std::string& wanted, int index) {
  for (const Applet& a : installedApplets()) {
    const bool byFile =
        strcasecmp(a.file.c_str(), wanted.c_str()) == 0 || strcasecmp(stem(a.file).c_str(), wanted.c_str()) == 0;
    LoadedApplet applet(a);
    if (!applet.ok()) continue;
    for (int i = 0; i < applet.count(); ++i) {
      const NEWCPLINFO info = applet.inquire(i);
      if ((byFile && i == index) || strcasecmp(info.szName, wanted.c_str()) == 0) {
        applet.open(i, info);
        return 0;
      }
    }
  }
  std::fprintf(stderr, "klcontrol: no applet \"%s\" in %s\n", wanted.c_str(), kl::root::systemDir().c_str());
  return 1;
}

int usage() {
  std::fprintf(stderr, "usage: klcontrol [list]\n       klcontrol open <applet file or name> [index]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 1 || (argc == 2 && std::strcmp(argv[1], "list") == 0)) return list();
  if ((argc == 3 || argc == 4) && std::strcmp(argv[1], "open") == 0) {
    char* end = nullptr;
    const long index = argc == 4 ? std::strtol(argv[3], &end, 10) : 0;
    // end is set only when an index was given, hence the repeated argc test. "2x" and "-1" both
    // end in the usage text.
    if (argc == 4 && (*end != '\0' || index < 0)) return usage();
    return open(argv[2], int(index));
  }
  return usage();
}
