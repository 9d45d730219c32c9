/*
 * Folds names so that they compare without regard to case, and checks key names, value names, key
 * paths and data sizes. foldName takes a short route for pure ASCII and sends other text through
 * UTF-16 and upper. splitKeyPath cuts a path at '\' and runs checkKeyName on each component, so
 * one walk both splits and validates. The checks answer with a Status and keep no state.
 */
#include "names.h"

#include "kl/utf.h"

namespace kl::reg {
namespace {

// Upper case of the letters the comparison folds: ASCII, Latin-1, Latin
// Extended-A, Greek and Cyrillic; every other character is itself.
char16_t upper(char16_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') ? char16_t(c - 0x20) : c;
  // 0xF7 is the division sign; shifted like its neighbours it would become 0xD7, the
  // multiplication sign.
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return char16_t(c - 0x20);
  if (c == 0xFF) return 0x178;
  if (c >= 0x100 && c <= 0x17F) {
    if (c == 0x131 || c == 0x138 || c == 0x149 || c == 0x17F) return c;
    // In these two runs the odd code of a pair is the upper one, elsewhere in the block the even
    // one: 0x13A gives 0x139, but 0x101 gives 0x100.
    bool oddUpper = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
    if (oddUpper) return (c & 1) ? c : char16_t(c - 1);
    return (c & 1) ? char16_t(c - 1) : c;
  }
  if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) return char16_t(c - 0x20);
  // Final sigma has no capital of its own, so it meets 0x3C3 at 0x3A3.
  if (c == 0x3C2) return 0x3A3;
  if (c >= 0x430 && c <= 0x44F) return char16_t(c - 0x20);
  if (c >= 0x450 && c <= 0x45F) return char16_t(c - 0x50);
  return c;
}

bool asciiOnly(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

}  // namespace

std::string foldName(std::string_view name) {
  if (asciiOnly(name)) {
    std::string out(name);
    for (char& c : out)
      if (c >= 'a' && c <= 'z') c = char(c - 0x20);
    return out;
  }
  std::u16string w = utf::toUtf16(name);
  for (char16_t& c : w) c = upper(c);
  return utf::toUtf8(w);
}

Status checkKeyName(std::string_view name) {
  if (name.empty()) return Status::BadPath;
  if (!utf::validUtf8(name) || name.find('\0') != std::string_view::npos) return Status::BadName;
  if (utf::utf16Length(name) > kMaxKeyNameLength) return Status::BadName;
  return Status::Ok;
}

Status checkValueName(std::string_view name) {
  if (!utf::validUtf8(name) || name.find('\0') != std::string_view::npos) return Status::BadName;
  // Text never has more UTF-16 units than UTF-8 bytes, so a small byte count spares the exact
  // count.
  if (name.size() > kMaxValueNameLength && utf::utf16Length(name) > kMaxValueNameLength) return Status::BadName;
  return Status::Ok;
}

Status splitKeyPath(std::string_view path, std::vector<std::string_view>& parts) {
  // parts holds views into path, whose text must outlive them; after an error it keeps the
  // components before the bad one.
  parts.clear();
  if (path.empty()) return Status::Ok;
  size_t start = 0;
  while (true) {
    size_t end = path.find('\\', start);
    std::string_view part = path.substr(start, end == std::string_view::npos ? end : end - start);
    if (Status s = checkKeyName(part); s != Status::Ok) return s;
    parts.push_back(part);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return Status::Ok;
}

Status checkData(uint32_t type, size_t size) {
  switch (type) {
    case kDword:
    case kDwordBigEndian:
      return size == 4 ? Status::Ok : Status::BadData;
    case kQword:
      return size == 8 ? Status::Ok : Status::BadData;
    default:
      return Status::Ok;
  }
}

}  // namespace kl::reg
