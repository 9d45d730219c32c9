// A driver service that reports "running" for as long as the object lives:
// its registry key, and its liveness lock held by a child process, as a
// driver host holds it.
#pragma once

#include <string>

namespace kltest {

class RunningService {
 public:
  explicit RunningService(const std::string& name);
  ~RunningService();
  RunningService(const RunningService&) = delete;
  RunningService& operator=(const RunningService&) = delete;

  bool ok() const { return ok_; }

 private:
  std::string name_;
  int pid_ = -1;
  int release_ = -1;
  bool ok_ = false;
};

// Values under a service's key (created when missing), and the key's removal.
void setServiceDword(const std::string& service, const char* value, unsigned data);
void setServiceString(const std::string& service, const char* value, const std::string& data);
void removeServiceKey(const std::string& service);

}  // namespace kltest
