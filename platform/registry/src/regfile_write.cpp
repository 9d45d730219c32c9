/*
 * Writes a key and everything below it as REGEDIT4 text. exportRegFile opens the key for reading,
 * writeKey appends the key's line and values and then recurses into its subkeys, and writeValue
 * picks a quoted string, dword: or a hex list by type and content. All of it is appended to one
 * string, and the first failing Status ends the walk.
 */
#include "kl/regfile.h"

#include "kl/utf.h"

#include <cstdio>

namespace kl::reg {
namespace {

std::u16string wide(const std::vector<uint8_t>& d) {
  std::u16string w(d.size() / 2, u'\0');
  for (size_t i = 0; i < w.size(); ++i) w[i] = char16_t(d[2 * i] | (d[2 * i + 1] << 8));
  return w;
}

std::string escaped(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

// A REG_SZ written as "text": one terminating NUL, no other NUL, no line break.
bool plainString(const std::u16string& w, size_t bytes) {
  // wide leaves out an odd last byte, so the byte count is needed to notice it.
  if (bytes % 2 || w.empty() || w.back() != 0) return false;
  for (size_t i = 0; i + 1 < w.size(); ++i)
    if (w[i] == 0 || w[i] == u'\n' || w[i] == u'\r') return false;
  return true;
}

void hexList(std::string& out, size_t prefix, const std::vector<uint8_t>& bytes) {
  size_t col = prefix;
  char b[4];
  for (size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(b, sizeof b, "%02x", bytes[i]);
    out += b;
    col += 2;
    if (i + 1 < bytes.size()) {
      out += ',';
      ++col;
      // col counts what is already on the line: after @=hex: it starts at 6, and the 24th byte
      // with its comma takes it to 78, so the break comes there. The last byte has no comma and
      // hence no break after it.
      if (col > 76) {
        out += "\\\n  ";
        col = 2;
      }
    }
  }
}

void writeValue(std::string& out, const Value& v) {
  std::string line = v.name.empty() ? "@=" : "\"" + escaped(v.name) + "\"=";
  out += line;
  std::u16string w = wide(v.data);
  if (v.type == kSz && plainString(w, v.data.size())) {
    // The terminator is left out because parseRegFile adds it back.
    out += "\"" + escaped(kl::utf::toUtf8(std::u16string_view(w.data(), w.size() - 1))) + "\"\n";
    return;
  }
  // A kDword of any other size goes out as a hex list with its type number.
  if (v.type == kDword && v.data.size() == 4) {
    char b[16];
    uint32_t d = uint32_t(v.data[0]) | uint32_t(v.data[1]) << 8 | uint32_t(v.data[2]) << 16 | uint32_t(v.data[3]) << 24;
    std::snprintf(b, sizeof b, "dword:%08x\n", d);
    out += b;
    return;
  }
  std::string tag;
  std::vector<uint8_t> bytes = v.data;
  if (v.type == kBinary) {
    tag = "hex:";
  } else {
    char b[24];
    std::snprintf(b, sizeof b, "hex(%x):", v.type);
    tag = b;
    if (v.type == kSz || v.type == kExpandSz || v.type == kMultiSz) {
      // Text goes out as UTF-8 bytes, terminators included, which the parser widens again.
      std::string a = kl::utf::toUtf8(w);
      bytes.assign(a.begin(), a.end());
    }
  }
  out += tag;
  hexList(out, line.size() + tag.size(), bytes);
  out += "\n";
}

Status writeKey(std::string& out, const Key& key, const std::string& path) {
  out += "[" + path + "]\n";
  std::vector<Value> values;
  // Values come before subkeys because a value line belongs to the key line above it.
  if (Status s = key.values(values); s != Status::Ok) return s;
  for (const Value& v : values) writeValue(out, v);
  out += "\n";
  std::vector<std::string> subs;
  if (Status s = key.subKeyNames(subs); s != Status::Ok) return s;
  for (const std::string& n : subs) {
    Key sub;
    if (Status s = key.open(n, false, sub); s != Status::Ok) return s;
    if (Status s = writeKey(out, sub, path + "\\" + n); s != Status::Ok) return s;
  }
  return Status::Ok;
}

}  // namespace

Status exportRegFile(std::string_view fullPath, std::string& out) {
  Hive hive;
  std::string rest;
  if (!splitPath(fullPath, hive, rest)) return Status::NotFound;
  Key key;
  if (Status s = Key::openPath(fullPath, false, key); s != Status::Ok) return s;
  // out is replaced only once the key is open; a later failure leaves partial text in it.
  out = "REGEDIT4\n\n";
  return writeKey(out, key, rest.empty() ? hiveName(hive) : std::string(hiveName(hive)) + "\\" + rest);
}

}  // namespace kl::reg
