// Handles of devices a driver host serves: "\\.\NAME" opened by CreateFile.
//
// A synchronous handle gives each calling thread a connection of its own, so
// a call that blocks in the driver holds up only its thread, and the call
// itself reads its answer (no thread hop). An overlapped handle has one
// connection and a receiver thread that finishes pending requests: it copies
// their output into the caller's buffer, fills the OVERLAPPED and sets its
// event. Per-request state lives here, never only in the OVERLAPPED.
//
// The driver writes a request's output before it completes it, so what a
// later answer tells (an event that the request has ended) never comes
// before the output: a synchronous request, once answered, first finishes
// the completions that have already reached the process's overlapped
// handles.
#pragma once

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "device_io_connection.h"
#include "kernel_object.h"
#include "sync_objects.h"
#include "win32/fileapi.h"

namespace kl::win32 {

// CreateFile of "\\.\" + name.
HANDLE openDevice(const char* name, DWORD access, DWORD flags);

// The result of one device control request.
struct IoOutcome {
  LONG status = 0;
  DWORD bytes = 0;  // output bytes copied to the caller
  bool pendingReturned = false;
};

class DeviceFile final : public KernelObject, public std::enable_shared_from_this<DeviceFile> {
 public:
  DeviceFile(std::string path, bool overlapped, DWORD openerThread, wire::AttachPayload id,
             std::shared_ptr<DeviceConnection> primary);
  ~DeviceFile() override;

  bool overlapped() const { return overlapped_; }
  void startReceiver();
  // Finishes the completions of the process's overlapped handles that have
  // arrived (any thread but a receiver).
  static void settleArrivedCompletions();
  void handleClosed() override;

  // The calling thread's connection for requests on a synchronous handle
  // (the opener's own, else one joined for the thread); the caller keeps it
  // for the thread's later requests. nullptr with the error when the host is
  // gone.
  std::shared_ptr<DeviceConnection> connectionForThisThread(DWORD& error);
  // A request that runs to its completion in the calling thread; on a
  // synchronous handle, over the thread's `connection`.
  bool callSync(DeviceConnection* connection, DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize,
                IoOutcome& outcome, DWORD& error);
  // An overlapped request: returns when the dispatch has answered; `pending`
  // tells whether the completion comes later.
  bool callOverlapped(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize, LPOVERLAPPED overlapped,
                      IoOutcome& outcome, bool& pending, DWORD& error);
  // The latest request issued with this OVERLAPPED: wait (or not) for it.
  // False when no such request is outstanding.
  bool waitOverlapped(LPOVERLAPPED overlapped, bool wait, bool& complete, IoOutcome& outcome);
  bool cancel(DeviceConnection* connection, DWORD& error);
  void forgetThread(DWORD threadId);

 private:
  struct Request {
    uint32_t id = 0;
    void* out = nullptr;
    DWORD outSize = 0;
    LPOVERLAPPED overlapped = nullptr;
    std::shared_ptr<Event> event;
    bool answered = false;  // the dispatch returned (pending or not)
    bool completed = false;
    IoOutcome outcome;
    std::condition_variable changed;
  };

  bool exchange(DeviceConnection& connection, const wire::FrameHeader& request, const void* in, DWORD inSize,
                const std::vector<int>& fds, const std::vector<uint32_t>& values, void* out, DWORD outSize,
                IoOutcome& outcome);
  void receive();
  // Finishes the requests whose answers have arrived; false once the
  // connection has ended. With readLock_ held.
  bool takeArrived();
  void settle();
  void addOutstanding(const std::shared_ptr<Request>& request);
  bool eraseOutstanding(uint32_t id);
  void complete(Request& request, LONG status, const uint8_t* data, size_t size, bool pendingReturned);
  void breakAll();

  const std::string path_;
  const bool overlapped_;
  const DWORD openerThread_;
  const wire::AttachPayload id_;
  const std::shared_ptr<DeviceConnection> primary_;
  // The host that opened the file: another thread's connection joins it
  // only there.
  const pid_t hostPid_;
  std::atomic<uint32_t> nextRequest_{1};  // overlapped handles
  std::atomic<bool> broken_{false};
  std::atomic<bool> closed_{false};

  std::mutex readLock_;  // the receiver's or a settling thread's turn at the answers
  std::atomic<size_t> outstandingCount_{0};
  std::mutex lock_;
  std::unordered_map<DWORD, std::shared_ptr<DeviceConnection>> threadConnections_;  // synchronous handles
  std::map<uint32_t, std::shared_ptr<Request>> outstanding_;                        // overlapped handles
};

}  // namespace kl::win32
