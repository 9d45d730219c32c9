// The parameter key of a test board: the values a PCI board's applet writes,
// with tone records that tell themselves apart, and setters for each case.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <nt/ntddk.h>

#include "kl/registry.h"

namespace board_registry {

inline constexpr const char* kServiceKey = "HKLM\\SYSTEM\\CurrentControlSet\\Services\\ZRPCI";
inline constexpr const char16_t* kKernelServiceKey = u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\ZRPCI";

inline std::string ParameterKey(unsigned board = 0) {
  return std::string(kServiceKey) + "\\zrpci" + std::to_string(board) + "\\Parameters";
}

inline std::vector<uint8_t> Utf16(const std::u16string& s, bool terminated = true) {
  std::vector<uint8_t> out((s.size() + (terminated ? 1 : 0)) * 2, 0);
  std::memcpy(out.data(), s.data(), s.size() * 2);
  return out;
}

// Call-progress tone record i: toneIndex i, signal name 250 + i, then words
// that carry the record number.
inline std::vector<uint8_t> CpmTones() {
  std::vector<uint8_t> out(600, 0);
  for (unsigned i = 0; i < 15; ++i) {
    uint16_t words[20] = {};
    words[0] = uint16_t(i);
    words[1] = uint16_t(250 + i);
    words[4] = uint16_t(400 + i);
    words[19] = uint16_t(0x100 + i);
    std::memcpy(out.data() + size_t(40) * i, words, sizeof words);
  }
  return out;
}

// Three user tones (slots 15-17) with the given signal names and options
// {1 + i, 0x102 + i, 3}.
inline std::vector<uint8_t> UserTones(uint16_t n0, uint16_t n1, uint16_t n2) {
  std::vector<uint8_t> out(138, 0);
  const uint16_t names[3] = {n0, n1, n2};
  for (unsigned i = 0; i < 3; ++i) {
    uint16_t words[23] = {};
    words[0] = uint16_t(15 + i);
    words[1] = names[i];
    words[4] = uint16_t(700 + i);
    words[20] = uint16_t(1 + i);
    words[21] = uint16_t(0x102 + i);
    words[22] = 3;
    std::memcpy(out.data() + size_t(46) * i, words, sizeof words);
  }
  return out;
}

class Parameters {
 public:
  explicit Parameters(unsigned board = 0) {
    EXPECT_EQ(kl::reg::Key::createPath(ParameterKey(board), key_), kl::reg::Status::Ok);
  }

  // Every value the applet writes, with zero GENERAL_PARAMS.
  Parameters& Defaults() {
    Binary("HARDW_PARAMS", std::vector<uint8_t>(62, 0));
    Binary("CPMTONE_PARAMS", CpmTones());
    Binary("USRTONE_PARAMS", UserTones(0, 0, 0));
    general_.assign(46, 0);
    WriteGeneral();
    String("DOWNLOADFILE_PARAMS", u"/opt/kl/zrpci.out");
    String("ADDITIONALFILE_PARAMS", u"/opt/kl/klfax.out");
    return *this;
  }

  Parameters& Binary(const char* name, const std::vector<uint8_t>& bytes) { return Raw(name, kl::reg::kBinary, bytes); }
  Parameters& String(const char* name, const std::u16string& text, uint32_t type = kl::reg::kSz) {
    return Raw(name, type, Utf16(text));
  }
  Parameters& Raw(const char* name, uint32_t type, const std::vector<uint8_t>& bytes) {
    EXPECT_EQ(key_.set(name, type, bytes.data(), bytes.size()), kl::reg::Status::Ok) << name;
    return *this;
  }
  Parameters& Remove(const char* name) {
    key_.removeValue(name);
    return *this;
  }
  // One GENERAL_PARAMS dword.
  Parameters& General(unsigned dword, uint32_t value) {
    general_.resize(46, 0);
    general_[dword] = value;
    return WriteGeneral();
  }
  // HARDW_PARAMS with the ring bytes, event capacity and board flags given.
  Parameters& Hardware(uint32_t ringBytes, uint32_t eventCapacity, uint8_t flags) {
    std::vector<uint8_t> bytes(62, 0);
    std::memcpy(bytes.data() + 6, &ringBytes, 4);
    std::memcpy(bytes.data() + 10, &eventCapacity, 4);
    bytes[14] = flags;
    return Binary("HARDW_PARAMS", bytes);
  }

 private:
  Parameters& WriteGeneral() {
    std::vector<uint8_t> bytes(184);
    std::memcpy(bytes.data(), general_.data(), 184);
    return Binary("GENERAL_PARAMS", bytes);
  }

  kl::reg::Key key_;
  std::vector<uint32_t> general_ = std::vector<uint32_t>(46, 0);
};

// Sets LogLevel under the product's software key.
inline void SetLogLevel(uint32_t type, const std::vector<uint8_t>& bytes) {
  kl::reg::Key key;
  ASSERT_EQ(kl::reg::Key::createPath("HKLM\\Software\\Kalorin\\KLDSP.SYS", key), kl::reg::Status::Ok);
  ASSERT_EQ(key.set("LogLevel", type, bytes.data(), bytes.size()), kl::reg::Status::Ok);
}

inline UNICODE_STRING ServicePath() {
  UNICODE_STRING path;
  RtlInitUnicodeString(&path, reinterpret_cast<PCWSTR>(kKernelServiceKey));
  return path;
}

}  // namespace board_registry
