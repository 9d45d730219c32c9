// What a process holds, from /proc: its threads, open descriptors and
// resident memory. Tests and benchmarks watch the driver host with it.
#pragma once

#include <dirent.h>

#include <fstream>
#include <string>

namespace kl::testing {

struct ProcessUse {
  int threads = 0;
  int descriptors = 0;
  long rssKb = 0;
  // Of the threads, those a driver host starts once, on first need (its
  // DPC thread, its socket flusher, its timer thread): they stay, and are
  // no client's.
  int onDemandThreads = 0;
  int clientThreads() const { return threads - onDemandThreads; }
  // Of the client threads, those serving a connection.
  int connectionThreads = 0;
};

inline ProcessUse processUse(int pid) {
  ProcessUse use;
  const std::string proc = "/proc/" + std::to_string(pid);
  std::ifstream status(proc + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) use.rssKb = std::stol(line.substr(6));
  }
  // The count and the names from one listing: a thread started between two
  // readings would be counted as a client's by one and named by the other.
  if (DIR* d = opendir((proc + "/task").c_str())) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      ++use.threads;
      std::string name;
      std::getline(std::ifstream(proc + "/task/" + e->d_name + "/comm"), name);
      if (name == "kl-dpc" || name == "kl-flush" || name == "kl-timer") ++use.onDemandThreads;
      if (name == "kl-conn") ++use.connectionThreads;
    }
    closedir(d);
  }
  if (DIR* d = opendir((proc + "/fd").c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') ++use.descriptors;
    closedir(d);
  }
  return use;
}

}  // namespace kl::testing
