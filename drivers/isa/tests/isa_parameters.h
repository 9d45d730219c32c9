// The "Parameters" key of the ISA driver's service in a test's registry:
// HARDW_PARAMS built from board slots, the firmware path, and raw values.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <nt/ntddk.h>

#include "kl/registry.h"

namespace isa_parameters {

inline constexpr const char* kServiceKey = "HKLM\\SYSTEM\\CurrentControlSet\\Services\\KLDSP";
inline constexpr const char16_t* kKernelServiceKey = u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\KLDSP";

struct Slot {
  uint8_t flags;
  uint16_t port;
};

// HARDW_PARAMS bytes: interrupt switch and line, board-level records, ring
// bytes, event capacity, then up to 16 slots.
inline std::vector<uint8_t> Hardware(uint8_t interruptInUse, uint8_t irq, const std::vector<Slot>& slots,
                                     uint32_t boardRecords = 1, uint32_t ringBytes = 8192, uint32_t events = 32) {
  std::vector<uint8_t> b(62, 0);
  b[0] = interruptInUse;
  b[1] = irq;
  std::memcpy(&b[2], &boardRecords, 4);
  std::memcpy(&b[6], &ringBytes, 4);
  std::memcpy(&b[10], &events, 4);
  for (size_t i = 0; i < slots.size() && i < 16; ++i) {
    b[14 + 3 * i] = slots[i].flags;
    b[15 + 3 * i] = uint8_t(slots[i].port);
    b[16 + 3 * i] = uint8_t(slots[i].port >> 8);
  }
  return b;
}

inline std::vector<uint8_t> Utf16(const std::u16string& s) {
  std::vector<uint8_t> out((s.size() + 1) * 2, 0);
  std::memcpy(out.data(), s.data(), s.size() * 2);
  return out;
}

class Parameters {
 public:
  Parameters() {
    EXPECT_EQ(kl::reg::Key::createPath(std::string(kServiceKey) + "\\Parameters", key_), kl::reg::Status::Ok);
  }

  Parameters& Binary(const char* name, const std::vector<uint8_t>& bytes) {
    EXPECT_EQ(key_.set(name, kl::reg::kBinary, bytes.data(), bytes.size()), kl::reg::Status::Ok) << name;
    return *this;
  }
  Parameters& String(const char* name, const std::u16string& text) {
    auto bytes = Utf16(text);
    EXPECT_EQ(key_.set(name, kl::reg::kSz, bytes.data(), bytes.size()), kl::reg::Status::Ok) << name;
    return *this;
  }
  Parameters& Remove(const char* name) {
    key_.removeValue(name);
    return *this;
  }
  // HARDW_PARAMS, both file names, and the tone and general values the
  // system start requires (no tones, every general value its default).
  Parameters& Boards(uint8_t interruptInUse, uint8_t irq, const std::vector<Slot>& slots,
                     const std::u16string& firmware, uint32_t boardRecords = 1) {
    Binary("HARDW_PARAMS", Hardware(interruptInUse, irq, slots, boardRecords));
    Binary("PATTERN_PARAMS", std::vector<uint8_t>(900, 0));
    Binary("GENERAL_PARAMS", std::vector<uint8_t>(184, 0));
    String("DOWNLOADFILE_PARAMS", firmware);
    return String("ADDITIONALFILE_PARAMS", firmware);
  }

 private:
  kl::reg::Key key_;
};

// LogLevel of the product's software key; 0 removes it.
inline void SetLogLevel(uint32_t level) {
  kl::reg::Key key;
  ASSERT_EQ(kl::reg::Key::createPath("HKLM\\Software\\Kalorin\\KLDSP.SYS", key), kl::reg::Status::Ok);
  if (level == 0) {
    key.removeValue("LogLevel");
    return;
  }
  ASSERT_EQ(key.set("LogLevel", kl::reg::kDword, &level, sizeof level), kl::reg::Status::Ok);
}

inline UNICODE_STRING ServicePath() {
  UNICODE_STRING path;
  RtlInitUnicodeString(&path, reinterpret_cast<PCWSTR>(kKernelServiceKey));
  return path;
}

}  // namespace isa_parameters
