// A request of one channel run on an OVERLAPPED record of its own, so its
// owner knows whether the driver may still write into the memory the request
// was given, and can stop it and wait for the driver to let go.
#pragma once

#include <cstdint>
#include <memory>

#include "win32/fileapi.h"

class ChannelRequest {
 public:
  ChannelRequest() = default;
  // A request still running is stopped first; its record is kept, not freed,
  // when the driver does not let go of it.
  ~ChannelRequest();
  ChannelRequest(const ChannelRequest&) = delete;
  ChannelRequest& operator=(const ChannelRequest&) = delete;

  // The record of a new request on `channel`; not while one runs.
  OVERLAPPED* Begin(int channel);
  // The call that was to start the request gave `result`: a refused request
  // leaves no record.
  void Started(uint32_t result);
  // Forgets a finished request: no bytes, no record. Not while one runs.
  void Forget() { overlapped_.reset(); }
  // Whether the driver may still write into the request's memory.
  bool Running() const;
  // The bytes the finished request gave; 0 while it runs.
  uint32_t Transferred() const;
  int Channel() const { return channel_; }
  // Stops a running request and waits for the driver to let go of it; false
  // when it does not within a few seconds.
  bool Stop();

 private:
  std::unique_ptr<OVERLAPPED> overlapped_;
  int channel_ = 0;
};
