// The root's world process (klworld): the one World of the root, whichever
// driver hosts run on it.
//
// A driver host attaches over world.sock (world_files.h) for the lines of
// its boards' section type, and keeps the connection while it runs:
//   request  "attach TYPE\n"   (TYPE "pci-board" or "isa-board")
//   reply    "ok F T N\n", the world file's name (F bytes), the world's text
//            (T bytes), then N lines "BLOCK trunk|station BOARD CHANNEL NAME",
//            with the port memory's descriptor; or "error TEXT\n".
// The host then drives those ports' equipment side in the shared port
// memory, and no other host may claim them. A host whose
// connection ends (it detached, stopped or died) leaves its lines on hook.
// When the last host has gone, and none is attaching (world.start), the
// world ends: the last host's connection closes only as the process ends,
// so a host that waits for that end knows the world has gone.
#pragma once

#include <sys/types.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kl/service_state.h"

namespace kl::sim::line {

class World;

class WorldServer {
 public:
  WorldServer();
  ~WorldServer();
  WorldServer(const WorldServer&) = delete;
  WorldServer& operator=(const WorldServer&) = delete;

  // Takes the world's liveness, loads the root's world file (or the
  // default world) and serves it; false with the reason (a malformed world
  // names its file and line).
  bool start(std::string& error);
  // Serves the driver hosts until the world ends.
  void run();

 private:
  struct Host {
    int fd = -1;
    pid_t pid = 0;
    std::string in;
    bool attached = false;
    bool gone = false;
    std::vector<std::string> ports;
  };

  void accept();
  void serve(Host& h);
  void attach(Host& h, const std::string& boardType);
  void release(Host& h);
  bool end();

  kl::svc::Liveness liveness_;
  std::unique_ptr<World> world_;
  int listenFd_ = -1;
  std::vector<Host> hosts_;
  std::vector<int> lingering_;           // the last hosts' connections, open until the world ends or goes on
  std::map<std::string, pid_t> claims_;  // a port's name -> the host that drives it
};

}  // namespace kl::sim::line
