// One client connection of a served device, and the open file it works on.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kl/device_wire.h"
#include "nt/io_manager.h"
#include "nt/transport_settings.h"
#include "transport_host_budget.h"
#include "transport_host_socket.h"

namespace kl::nt::transport {

// A client handle's open file: shared by the connections of that handle.
// The file is cleaned up when the last of them ends, and closed when the
// last reference goes.
class HostFile {
 public:
  HostFile(DeviceFile* file, uint32_t ownerPid);
  ~HostFile();
  HostFile(const HostFile&) = delete;
  HostFile& operator=(const HostFile&) = delete;

  DeviceFile* file() const { return file_; }
  uint32_t ownerPid() const { return ownerPid_; }
  const wire::AttachPayload& name() const { return name_; }

  void connectionJoined();
  void connectionLeft();  // the last one sends IRP_MJ_CLEANUP

  // The open file named by an attach frame, when it exists and the peer may join it.
  static std::shared_ptr<HostFile> find(const wire::AttachPayload& name, uint32_t pid);

 private:
  DeviceFile* const file_;
  const uint32_t ownerPid_;
  wire::AttachPayload name_;
  std::mutex lock_;
  int connections_ = 0;
  bool cleanedUp_ = false;
};

class Connection {
 public:
  Connection(int fd, ClientIdentity peer, std::string device, const TransportLimits& limits);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // The connection's reader thread: the handshake on its first frame (read
  // by the acceptor), the requests, then the end.
  void run(const wire::FrameHeader& first, const std::vector<uint8_t>& payload);
  // Answers the first frame with a failure and ends the connection (the
  // host serves no more connections).
  void refuse(const wire::FrameHeader& first, NTSTATUS status);
  // Ends the connection from the host's side (host stop).
  void abort() { socket_->abort(); }

  // The peer has gone (or stopped sending): its requests still outstanding
  // are cancelled, and those read after are cancelled as they arrive.
  void peerGone();
  // Whether peerGone was called: the acceptor watches a peer once.
  bool peerWatched() const { return peerWatched_.load(std::memory_order_acquire); }
  int fd() const { return fd_; }

  // Ends of waits during a host stop.
  static void setStopDeadline(std::chrono::steady_clock::time_point deadline);

 private:
  struct Task {
    wire::FrameHeader header;
    wire::Payload payload;
    wire::Descriptors fds;
    RequestCost cost{};  // taken from the budget when it was read
  };
  // The requests of one client thread of an overlapped handle, run in order
  // on the host's pool.
  struct Lane {
    std::deque<Task> tasks;
    bool running = false;  // a pool job drains it
  };
  struct ReplyState {
    bool completed = false;
  };

  bool handshake(const wire::FrameHeader& header, const std::vector<uint8_t>& payload);
  // Answers a request with STATUS_INSUFFICIENT_RESOURCES, with the other
  // refusals of the reader thread.
  void refuseRequest(uint32_t requestId);
  void sendRefusals();
  void execute(Task& task);
  void executeIoctl(Task& task);
  void completed(uint32_t requestId, RequestCost cost, const std::shared_ptr<ReplyState>& state, IoResult&& result);
  void reply(uint32_t requestId, NTSTATUS status, const std::vector<uint8_t>* output, bool pendingReturned);
  void route(Task&& task);
  void drain(uint32_t thread);
  void stopLanes();
  void finish();

  const int fd_;
  const ClientIdentity peer_;
  // What it holds of the host: its frames, requests and waiting answers.
  const std::shared_ptr<RequestBudget> budget_;
  std::shared_ptr<HostSocket> socket_;
  wire::FrameReader reader_;
  RequestIssuer issuer_;  // this connection's client thread
  std::atomic<bool> peerWatched_{false};
  PKL_CLIENT_TOKEN token_ = nullptr;  // the peer's, for all its requests (referenced)
  const std::string device_;          // the Win32 name it was served under
  std::mutex fileLock_;               // file_ as the acceptor's peerGone sees it
  std::shared_ptr<HostFile> file_;    // set by the handshake, dropped at the end, under fileLock_
  bool overlapped_ = false;
  std::vector<uint8_t> refusals_;  // the reader thread's, not sent yet

  std::mutex lock_;
  std::condition_variable idle_;
  size_t inflight_ = 0;             // requests given to the driver and not yet completed
  std::map<uint32_t, Lane> lanes_;  // by client thread, while it has requests
  size_t lanesRunning_ = 0;
  bool stopping_ = false;  // the client is gone: what the lanes hold is cancelled
  std::condition_variable lanesDone_;
};

}  // namespace kl::nt::transport
