/*
 * Works out the machine-wide root directory once per process and builds the paths below it. The
 * first call to dir() fixes the result, so later changes to the environment have no effect.
 * Failures to create a directory are not reported by the path functions.
 */
#include "kl/root.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <mutex>

namespace kl::root {
namespace {

// A variable set to an empty string counts as unset.
std::string computeRoot() {
  if (const char* r = std::getenv("KL_ROOT"); r && *r) return r;
  if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x) return std::string(x) + "/klvoice";
  const char* home = std::getenv("HOME");
  std::string h;
  if (home && *home) {
    h = home;
  } else if (passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) {
    h = pw->pw_dir;
  } else {
    h = "/tmp";
  }
  return h + "/.local/share/klvoice";
}

std::string sub(const char* name) {
  std::string p = dir() + "/" + name;
  makeDirs(p);
  return p;
}

}  // namespace

bool makeDirs(const std::string& path, unsigned mode) {
  if (path.empty()) return false;
  std::string cur;
  size_t pos = 0;
  while (pos != std::string::npos) {
    // Searching from pos + 1 steps over a leading slash: "/a/b" creates "/a", then "/a/b".
    pos = path.find('/', pos + 1);
    cur = path.substr(0, pos);
    if (cur.empty()) continue;
    // An existing entry may be a plain file, so the final stat decides whether the path is a
    // directory.
    if (mkdir(cur.c_str(), mode) != 0 && errno != EEXIST) return false;
  }
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

const std::string& dir() {
  static std::string root;
  static std::once_flag once;
  std::call_once(once, [] {
    root = computeRoot();
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    makeDirs(root);
  });
  return root;
}

std::string runDir() { return sub("run"); }
std::string registryDir() { return sub("registry"); }
std::string eventLogDir() { return sub("eventlog"); }
std::string windowsDir() { return sub("windows"); }
std::string systemDir() {
  std::string p = windowsDir() + "/system32";
  makeDirs(p);
  return p;
}
// Only the path is built; the file itself is not created.
std::string worldFile() { return dir() + "/world.conf"; }

}  // namespace kl::root
