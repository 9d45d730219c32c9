// A scripted device at the transport boundary: it answers the requests that
// CreateFile("\\.\NAME") / DeviceIoControl send to a driver host, records
// them, and can hold a request pending until the test completes it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kltest {

struct DeviceRequest {
  uint32_t code = 0;
  std::vector<uint8_t> input;
  uint32_t outputCapacity = 0;
  bool overlappedHandle = false;
};

struct DeviceReply {
  uint32_t status = 0;          // NT status or a customer status; 0 success
  std::vector<uint8_t> output;  // the information bytes
  bool hold = false;            // answer "pending" and wait for complete()
};

class FakeDevice {
 public:
  using Handler = std::function<DeviceReply(const DeviceRequest&)>;

  FakeDevice(const std::string& name, Handler handler);
  ~FakeDevice();
  FakeDevice(const FakeDevice&) = delete;
  FakeDevice& operator=(const FakeDevice&) = delete;

  std::vector<DeviceRequest> requests() const;
  size_t openCount() const;
  // Waits until `count` requests are held pending (false on time-out).
  bool waitHeld(size_t count, int timeoutMs = 5000);
  // Completes the oldest held request.
  void complete(uint32_t status, const std::vector<uint8_t>& output);

 private:
  struct Connection;
  struct Held {
    std::shared_ptr<Connection> connection;
    uint32_t requestId;
    uint32_t outputCapacity;
  };
  void acceptLoop();
  void serve(const std::shared_ptr<Connection>& connection);

  Handler handler_;
  int listenFd_ = -1;
  std::string path_;
  std::thread acceptThread_;
  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::vector<DeviceRequest> requests_;
  std::vector<Held> held_;
  std::vector<std::shared_ptr<Connection>> connections_;
  std::vector<std::thread> threads_;
  size_t opens_ = 0;
  uint64_t nextFileId_ = 1;
  bool stopping_ = false;
};

// Little-endian field helpers for request blocks.
inline uint16_t u16At(const std::vector<uint8_t>& b, size_t at) {
  return at + 2 <= b.size() ? static_cast<uint16_t>(b[at] | (b[at + 1] << 8)) : 0;
}
inline void putU16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
  if (b.size() < at + 2) b.resize(at + 2);
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}

}  // namespace kltest
