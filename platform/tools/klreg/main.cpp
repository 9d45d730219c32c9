// klreg: query, set and delete registry values and keys; import and export
// REGEDIT4 files.
#include "kl/regfile.h"
#include "kl/registry.h"
#include "kl/utf.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

using namespace kl::reg;

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: klreg query KEY [VALUE]\n"
               "       klreg set KEY VALUE TYPE [DATA...]   TYPE: none sz expand_sz multi_sz dword qword binary\n"
               "       klreg delete KEY [VALUE]\n"
               "       klreg export KEY [FILE]\n"
               "       klreg import FILE\n"
               "KEY is HKEY_LOCAL_MACHINE\\... (or HKLM, HKCU, HKU, HKCR); VALUE \"\" is the default value;\n"
               "FILE - is standard input or output.\n");
  return 2;
}

// Both forms of fail() return 1, the exit status, so that a caller can report and leave in one
// statement.
int fail(const std::string& what, Status s) {
  std::fprintf(stderr, "klreg: %s: %s\n", what.c_str(), statusText(s));
  return 1;
}

int fail(const std::string& msg) {
  std::fprintf(stderr, "klreg: %s\n", msg.c_str());
  return 1;
}

const char* typeName(uint32_t t) {
  switch (t) {
    case kNone:
      return "REG_NONE";
    case kSz:
      return "REG_SZ";
    case kExpandSz:
      return "REG_EXPAND_SZ";
    case kBinary:
      return "REG_BINARY";
    case kDword:
      return "REG_DWORD";
    case kDwordBigEndian:
      return "REG_DWORD_BIG_ENDIAN";
    case kLink:
      return "REG_LINK";
    case kMultiSz:
      return "REG_MULTI_SZ";
    case kQword:
      return "REG_QWORD";
  }
  return "REG_UNKNOWN";
}

// Joins the bytes in pairs, low byte first, so 41 00 becomes "A"; an odd last byte is left out.
// Zeros at the end are taken off but those inside stay, as shown() needs them to tell the strings
// of a multi-string apart.
std::string text(const std::vector<uint8_t>& d) {
  std::u16string w(d.size() / 2, u'\0');
  for (size_t i = 0; i < w.size(); ++i) w[i] = char16_t(d[2 * i] | (d[2 * i + 1] << 8));
  while (!w.empty() && w.back() == 0) w.pop_back();
  return kl::utf::toUtf8(w);
}

// Gives the data as text by its type. A type without a case of its own, or a number whose size
// does not fit its type, leaves the switch and is shown as plain hex bytes.
std::string shown(const Value& v) {
  char b[64];
  switch (v.type) {
    case kSz:
    case kExpandSz:
      return text(v.data);
    case kMultiSz: {
      std::string s = text(v.data), out;
      // The zero between two strings would end the output of printf early, so it is written out as
      // a backslash and "0": the strings a and b appear as a\0b.
      for (char c : s) out += c ? std::string(1, c) : std::string("\\0");
      return out;
    }
    case kDword:
      if (v.data.size() == 4) {
        uint32_t d;
        // memcpy is used because the byte buffer need not be aligned for a wider integer, nor may
        // it be read through a pointer to one.
        std::memcpy(&d, v.data.data(), 4);
        std::snprintf(b, sizeof b, "0x%x (%u)", d, d);
        return b;
      }
      break;
    case kQword:
      if (v.data.size() == 8) {
        uint64_t q;
        std::memcpy(&q, v.data.data(), 8);
        std::snprintf(b, sizeof b, "0x%llx", static_cast<unsigned long long>(q));
        return b;
      }
      break;
  }
  std::string out;
  for (uint8_t c : v.data) {
    std::snprintf(b, sizeof b, "%02X", c);
    out += b;
  }
  return out;
}

void printValue(const Value& v) {
  std::printf("    %s    %s    %s\n", v.name.empty() ? "(Default)" : v.name.c_str(), typeName(v.type),
              shown(v).c_str());
}

int query(const std::string& path, const std::vector<std::string>& rest) {
  Key k;
  if (Status s = Key::openPath(path, false, k); s != Status::Ok) return fail(path, s);
  if (!rest.empty()) {
    Value v;
    if (Status s = k.query(rest[0], v); s != Status::Ok) return fail(path + " \"" + rest[0] + "\"", s);
    std::printf("%s\n", path.c_str());
    printValue(v);
    return 0;
  }
  std::vector<Value> values;
  std::vector<std::string> subs;
  // Values and subkey names are both fetched before the first line is printed, so a failure leaves
  // standard output empty.
  if (Status s = k.values(values); s != Status::Ok) return fail(path, s);
  if (Status s = k.subKeyNames(subs); s != Status::Ok) return fail(path, s);
  std::printf("%s\n", path.c_str());
  for (const Value& v : values) printValue(v);
  for (const std::string& n : subs) std::printf("%s\\%s\n", path.c_str(), n.c_str());
  return 0;
}

// Accepts s only if the whole of it is a number no greater than max. v may have been written to
// even when the result is false.
bool number(const std::string& s, unsigned long long max, unsigned long long& v) {
  if (s.empty()) return false;
  // strtoull reports overflow through errno alone and does not reset it on success, so an older
  // error has to be cleared first.
  errno = 0;
  char* end = nullptr;
  v = std::strtoull(s.c_str(), &end, 0);
  // strtoull takes a leading minus and wraps the value round, so "-1" would otherwise pass as the
  // largest 64-bit number.
  return errno == 0 && *end == '\0' && s[0] != '-' && v <= max;
}

// Appends to out, so the DATA arguments of one call join into one value. Separators are dropped
// before the digits are paired: "01,ff" and "01ff" both give the bytes 01 FF. All checks come
// before the first byte is added, so out is unchanged when the result is false.
bool hexData(const std::string& s, std::vector<uint8_t>& out) {
  std::string digits;
  for (char c : s) {
    if (c == ',' || c == ' ' || c == ':') continue;
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    digits += c;
  }
  if (digits.size() % 2) return false;
  for (size_t i = 0; i < digits.size(); i += 2) out.push_back(uint8_t(std::stoul(digits.substr(i, 2), nullptr, 16)));
  return true;
}

// Turns the arguments into bytes completely before it touches the registry, so a wrong type or bad
// data never creates a key.
int set(const std::string& path, const std::vector<std::string>& rest) {
  if (rest.size() < 2) return usage();
  const std::string& name = rest[0];
  const std::string& type = rest[1];
  std::vector<std::string> data(rest.begin() + 2, rest.end());
  uint32_t t;
  std::vector<uint8_t> bytes;
  unsigned long long v = 0;
  if (type == "sz" || type == "expand_sz") {
    if (data.size() != 1) return fail("set " + type + ": give exactly one string");
    t = type == "sz" ? kSz : kExpandSz;
    bytes = kl::reg::stringValueBytes(data[0]);
  } else if (type == "multi_sz") {
    t = kMultiSz;
    for (const std::string& s : data) {
      // An empty string marks the end of a multi-string, so one in the middle would hide those
      // after it.
      if (s.empty()) return fail("set multi_sz: a string of a multi-string cannot be empty");
      std::vector<uint8_t> one = kl::reg::stringValueBytes(s);
      bytes.insert(bytes.end(), one.begin(), one.end());
    }
    // These two bytes are the UTF-16 zero that closes the list. With no DATA at all they are the
    // whole value.
    bytes.push_back(0);
    bytes.push_back(0);
  } else if (type == "dword" || type == "qword") {
    bool dword = type == "dword";
    if (data.size() != 1 || !number(data[0], dword ? 0xFFFFFFFFull : ~0ull, v))
      return fail("set " + type + ": give one number (decimal or 0x hex) that fits " + (dword ? "32" : "64") + " bits");
    t = dword ? kDword : kQword;
    // Registry numbers are stored low byte first: 0x12345678 becomes 78 56 34 12.
    for (int i = 0; i < (dword ? 4 : 8); ++i) bytes.push_back(uint8_t(v >> (8 * i)));
  } else if (type == "binary" || type == "none") {
    t = type == "binary" ? kBinary : kNone;
    // No DATA is allowed here and gives a value of zero length.
    for (const std::string& s : data)
      if (!hexData(s, bytes)) return fail("set " + type + ": data must be hex bytes (\"01,ff\" or \"01ff\")");
  } else {
    return fail("unknown type \"" + type + "\" (none sz expand_sz multi_sz dword qword binary)");
  }
  Key k;
  if (Status s = Key::createPath(path, k); s != Status::Ok) return fail(path, s);
  // The message shows at most the first 64 bytes of the name, so a very long one does not swamp
  // it.
  if (Status s = k.set(name, t, bytes.data(), bytes.size()); s != Status::Ok)
    return fail(path + " \"" + name.substr(0, 64) + (name.size() > 64 ? "...\"" : "\""), s);
  return 0;
}

// With a value name only that value goes and the key stays; without one the key goes with
// everything under it.
int remove(const std::string& path, const std::vector<std::string>& rest) {
  if (!rest.empty()) {
    Key k;
    if (Status s = Key::openPath(path, true, k); s != Status::Ok) return fail(path, s);
    if (Status s = k.removeValue(rest[0]); s != Status::Ok) return fail(path + " \"" + rest[0] + "\"", s);
    return 0;
  }
  Hive hive;
  std::string sub;
  if (!splitPath(path, hive, sub)) return fail(path + ": unknown root key");
  Key root;
  if (Status s = Key::root(hive, true, root); s != Status::Ok) return fail(path, s);
  // Has to stay ahead of removeTree: an empty sub-path stands for the root key itself.
  if (sub.empty()) return fail(path + ": a root key cannot be deleted");
  if (Status s = root.removeTree(sub); s != Status::Ok) return fail(path, s);
  return 0;
}

int exportKey(const std::string& path, const std::vector<std::string>& rest) {
  std::string out;
  // The whole text is built before the target is opened, so a failed export does not truncate a
  // file that is already there.
  if (Status s = exportRegFile(path, out); s != Status::Ok) return fail(path, s);
  if (rest.empty() || rest[0] == "-") {
    std::fwrite(out.data(), 1, out.size(), stdout);
    // fwrite may only have filled the buffer; the flush brings a write error to light while the
    // exit status can still tell of it.
    return std::fflush(stdout) == 0 ? 0 : fail("cannot write standard output");
  }
  std::ofstream f(rest[0], std::ios::binary | std::ios::trunc);
  f << out;
  // Closing writes out what is still buffered, so the test of the stream below also catches an
  // error such as a full disk.
  f.close();
  if (!f) return fail(rest[0] + ": " + std::strerror(errno));
  return 0;
}

int importFile(const std::string& file) {
  std::string textIn;
  if (file == "-") {
    textIn.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  } else {
    std::ifstream f(file, std::ios::binary);
    if (!f) return fail(file + ": " + std::strerror(errno));
    textIn.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }
  RegFileError err;
  if (!importRegFile(textIn, err)) {
    // A line number of 0 means that the error belongs to no line, and the message then names only
    // the file.
    if (err.line) return fail(file + ":" + std::to_string(err.line) + ": " + err.message + "; nothing was imported");
    return fail(file + ": " + err.message + "; nothing was imported");
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Each command needs at least one argument, which also keeps argv + 3 within the array.
  if (argc < 3) return usage();
  std::string cmd = argv[1];
  std::string arg = argv[2];
  std::vector<std::string> rest(argv + 3, argv + argc);
  if (cmd == "query") return query(arg, rest);
  if (cmd == "set") return set(arg, rest);
  if (cmd == "delete") return remove(arg, rest);
  if (cmd == "export") return exportKey(arg, rest);
  if (cmd == "import") return rest.empty() ? importFile(arg) : usage();
  return usage();
}
