// Runs the test driver with the device transport inside the calling process.
#pragma once

namespace kltest {

class InProcessHost {
 public:
  // False when DriverEntry failed or the transport could not start.
  bool start();
  void stop();
  ~InProcessHost() { stop(); }

 private:
  void* driver_ = nullptr;
};

}  // namespace kltest
