/*
 * Reads world text into sections of key and value strings, then lets other code take typed values
 * from them. load() picks the file or the built-in text, and both go through parse(), which checks
 * syntax and duplicates but knows no section types or keys. Meaning is checked later:
 * requireKnownTypes() looks at the section types, and a SectionReader converts values on request,
 * marking each key it hands out so that finish() can reject the rest. Every failure is a
 * WorldError carrying file and line. Sections and entries are handed out as pointers into the
 * Document, which must outlive them.
 */
#include "sim/world/world_file.h"

#include <sys/stat.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <utility>

#include "kl/root.h"

namespace kl::sim::world {
namespace {

// Compares plain ASCII ranges, so the result does not depend on the locale.
bool isNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
}

bool isName(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), isNameChar); }

// Carriage returns count as blanks, which lets files with CRLF line ends parse like others.
std::string_view trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
  return s.substr(b, e - b);
}

// Strips a trailing comment outside quotes.
std::string_view stripComment(std::string_view s) {
  bool quoted = false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    // Inside quotes a backslash shields the next character, so an escaped quote does not end the
    // string and a # after it is still text.
    if (quoted && c == '\\' && i + 1 < s.size()) {
      ++i;
    } else if (c == '"') {
      quoted = !quoted;
    } else if (c == '#' && !quoted) {
      return s.substr(0, i);
    }
  }
  return s;
}

// Unquotes a value; returns false for an unterminated or trailing-garbage string.
bool unquote(std::string_view v, std::string& out) {
  // Without an opening quote the value is taken as it stands, backslashes included.
  if (v.empty() || v.front() != '"') {
    out.assign(v);
    return true;
  }
  out.clear();
  size_t i = 1;
  for (; i < v.size(); ++i) {
    char c = v[i];
    if (c == '\\' && i + 1 < v.size() && (v[i + 1] == '"' || v[i + 1] == '\\')) {
      out += v[++i];
    } else if (c == '"') {
      break;
    } else {
      out += c;
    }
  }
  // The loop stops on the closing quote, so reaching the end means there was none. After the quote
  // only blanks may follow.
  return i < v.size() && trim(v.substr(i + 1)).empty();
}

std::vector<std::string> splitList(std::string_view v) {
  std::vector<std::string> items;
  size_t start = 0;
  // The test is <= so that an empty text or a trailing comma still gets a last, empty item, which
  // is then dropped: "1,,2," gives two items. Setting start past the end finishes the loop.
  while (start <= v.size()) {
    size_t comma = v.find(',', start);
    if (comma == std::string_view::npos) comma = v.size();
    std::string_view item = trim(v.substr(start, comma - start));
    if (!item.empty()) items.emplace_back(item);
    start = comma + 1;
  }
  return items;
}

}  // namespace

// The base class gets the full "file:line: message" text, while the parts are kept for callers
// that want them singly.
WorldError::WorldError(const std::string& file, unsigned line, const std::string& message)
    : std::runtime_error(file + ":" + std::to_string(line) + ": " + message),
      file_(file),
      line_(line),
      message_(message) {}

const Entry* Section::find(std::string_view key) const {
  for (const Entry& e : entries)
    if (e.key == key) return &e;
  return nullptr;
}

// The pointers refer to elements of sections, so they hold only while the document lives and that
// vector is unchanged.
std::vector<const Section*> Document::ofType(std::string_view type) const {
  std::vector<const Section*> out;
  for (const Section& s : sections)
    if (s.type == type) out.push_back(&s);
  return out;
}

// Takes digits only: signs and inner blanks give nullopt. A leading zero does not mean octal, so
// "010" is 10.
std::optional<uint64_t> parseNumber(std::string_view s) {
  s = trim(s);
  if (s.empty()) return std::nullopt;
  unsigned base = 10;
  // Needs a digit after the prefix; a bare "0x" stays decimal and fails on the x.
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  }
  uint64_t v = 0;
  for (char c : s) {
    unsigned d;
    if (c >= '0' && c <= '9')
      d = unsigned(c - '0');
    else if (base == 16 && c >= 'a' && c <= 'f')
      d = unsigned(c - 'a' + 10);
    else if (base == 16 && c >= 'A' && c <= 'F')
      d = unsigned(c - 'A' + 10);
    else
      return std::nullopt;
    // Tests before multiplying, so v * base + d cannot wrap. With v at 1844674407370955161 in
    // decimal, a next digit of 5 gives exactly UINT64_MAX and passes, while 6 is refused.
    if (v > (UINT64_MAX - d) / base) return std::nullopt;
    v = v * base + d;
  }
  return v;
}

// Works line by line and stops at the first error. Keys belong to the latest header above them,
// and values stay strings.
Document parse(std::string_view text, const std::string& fileName) {
  Document doc;
  doc.file = fileName;
  doc.text = text;
  std::set<std::pair<std::string, std::string>> seen;
  unsigned lineNo = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    // The last line may lack a newline.
    if (nl == std::string_view::npos) nl = text.size();
    std::string_view raw = text.substr(pos, nl - pos);
    pos = nl + 1;
    ++lineNo;
    // Checked on the raw line, so a NUL is refused even inside a comment.
    if (raw.find('\0') != std::string_view::npos) throw WorldError(fileName, lineNo, "NUL character");
    std::string_view line = trim(stripComment(raw));
    if (line.empty()) continue;
    if (line.front() == '[') {
      if (line.back() != ']') throw WorldError(fileName, lineNo, "section header without ']'");
      // The line has at least two characters here, since a lone '[' fails the check for ']' above.
      // "[]" gives an empty type, which isName refuses.
      std::string_view inner = trim(line.substr(1, line.size() - 2));
      size_t sp = inner.find_first_of(" \t");
      std::string_view type = inner.substr(0, sp);
      // A header with no blank has no name and is refused below, as is a name that itself contains
      // blanks.
      std::string_view name = sp == std::string_view::npos ? std::string_view{} : trim(inner.substr(sp));
      if (!isName(type) || !isName(name)) throw WorldError(fileName, lineNo, "section header must be [type name]");
      if (!seen.emplace(std::string(type), std::string(name)).second)
        throw WorldError(fileName, lineNo,
                         "section [" + std::string(type) + " " + std::string(name) + "] defined twice");
      doc.sections.push_back(Section{std::string(type), std::string(name), lineNo, {}});
      continue;
    }
    // Splits at the first '=', so a value may contain more of them.
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) throw WorldError(fileName, lineNo, "expected 'key = value'");
    std::string_view key = trim(line.substr(0, eq));
    if (!isName(key)) throw WorldError(fileName, lineNo, "bad key '" + std::string(key) + "'");
    if (doc.sections.empty()) throw WorldError(fileName, lineNo, "key '" + std::string(key) + "' outside a section");
    // Used only within this pass of the loop, because adding a section can move the vector's
    // elements.
    Section& sec = doc.sections.back();
    if (sec.find(key)) throw WorldError(fileName, lineNo, "key '" + std::string(key) + "' given twice");
    std::string value;
    if (!unquote(trim(line.substr(eq + 1)), value))
      throw WorldError(fileName, lineNo, "unterminated or malformed quoted value");
    sec.entries.push_back(Entry{std::string(key), std::move(value), lineNo});
  }
  return doc;
}

Document loadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw WorldError(path, 0, std::string("cannot read: ") + std::strerror(errno));
  std::ostringstream ss;
  // An empty file sets the fail state of ss, not a bad state of in, so it passes as a world
  // without sections.
  ss << in.rdbuf();
  if (in.bad()) throw WorldError(path, 0, "read error");
  return parse(ss.str(), path);
}

Document load() {
  std::string path = kl::root::worldFile();
  struct stat st {};
  // Only a missing file selects the default world. Any other stat failure goes on to loadFile, so
  // an existing but unreadable file is reported instead of being silently replaced.
  if (stat(path.c_str(), &st) != 0 && errno == ENOENT) return parse(defaultWorldText(), kDefaultWorldName);
  return loadFile(path);
}

void requireKnownTypes(const Document& doc, std::initializer_list<std::string_view> known) {
  for (const Section& s : doc.sections)
    if (std::find(known.begin(), known.end(), s.type) == known.end())
      throw WorldError(doc.file, s.line, "unknown section type '" + s.type + "'");
}

// used_ runs parallel to the entries, so the section must not gain or lose entries while the
// reader exists. Both arguments are held by reference and must outlive it.
SectionReader::SectionReader(const Document& doc, const Section& section)
    : doc_(doc), section_(section), used_(section.entries.size(), false) {}

// Does not mark the key as read; a key that is only tested this way still fails in finish().
bool SectionReader::has(std::string_view key) const { return section_.find(key) != nullptr; }

// The one place that marks keys as used; every typed getter goes through it.
const Entry* SectionReader::take(std::string_view key) {
  for (size_t i = 0; i < section_.entries.size(); ++i) {
    if (section_.entries[i].key == key) {
      used_[i] = true;
      return &section_.entries[i];
    }
  }
  return nullptr;
}

// Points at the key's own line, or at the section header when the key is absent, as for a missing
// required key.
void SectionReader::fail(std::string_view key, const std::string& message) const {
  const Entry* e = section_.find(key);
  throw WorldError(doc_.file, e ? e->line : section_.line, std::string(key) + ": " + message);
}

void SectionReader::failSection(const std::string& message) const {
  throw WorldError(doc_.file, section_.line, "[" + section_.type + " " + section_.name + "]: " + message);
}

std::optional<std::string> SectionReader::text(std::string_view key) {
  const Entry* e = take(key);
  if (!e) return std::nullopt;
  return e->value;
}

std::string SectionReader::text(std::string_view key, const std::string& fallback) {
  auto v = text(key);
  return v ? *v : fallback;
}

// The fallback is returned unchecked, so the caller has to keep it within the range.
uint64_t SectionReader::number(std::string_view key, uint64_t fallback, uint64_t min, uint64_t max) {
  const Entry* e = take(key);
  if (!e) return fallback;
  auto v = parseNumber(e->value);
  if (!v) fail(key, "'" + e->value + "' is not a number");
  if (*v < min || *v > max) fail(key, e->value + " is outside " + std::to_string(min) + ".." + std::to_string(max));
  return *v;
}

// An absent key and an empty list both return an empty vector; has() tells them apart. Items are
// converted before they are counted, so a bad item is reported ahead of an overlong list.
std::vector<uint64_t> SectionReader::numbers(std::string_view key, size_t maxItems, uint64_t min, uint64_t max) {
  std::vector<uint64_t> out;
  const Entry* e = take(key);
  if (!e) return out;
  for (const std::string& item : splitList(e->value)) {
    auto v = parseNumber(item);
    if (!v) fail(key, "'" + item + "' is not a number");
    if (*v < min || *v > max) fail(key, item + " is outside " + std::to_string(min) + ".." + std::to_string(max));
    out.push_back(*v);
  }
  if (out.size() > maxItems) fail(key, "more than " + std::to_string(maxItems) + " items");
  return out;
}

bool SectionReader::flag(std::string_view key, bool fallback) {
  const Entry* e = take(key);
  if (!e) return fallback;
  const std::string& v = e->value;
  // The spellings are matched exactly, so "Yes" is refused.
  if (v == "yes" || v == "true" || v == "on" || v == "1") return true;
  if (v == "no" || v == "false" || v == "off" || v == "0") return false;
  fail(key, "'" + v + "' is not yes or no");
}

std::vector<std::string> SectionReader::words(std::string_view key) {
  const Entry* e = take(key);
  if (!e) return {};
  return splitList(e->value);
}

unsigned SectionReader::character(std::string_view key, unsigned fallback) {
  const Entry* e = take(key);
  if (!e) return fallback;
  const std::string& v = e->value;
  // A single character is tested first, so "7" gives its code, 55, and not the number 7, while
  // "37" gives 37. The cast keeps bytes above 127 from turning negative.
  if (v.size() == 1) return static_cast<unsigned char>(v[0]);
  auto n = parseNumber(v);
  if (!n || *n > 255) fail(key, "'" + v + "' is neither one character nor a number 0-255");
  return unsigned(*n);
}

// Call it after the last getter. It reports the first unread key in file order.
void SectionReader::finish() const {
  for (size_t i = 0; i < section_.entries.size(); ++i) {
    if (!used_[i]) {
      const Entry& e = section_.entries[i];
      throw WorldError(doc_.file, e.line,
                       "unknown key '" + e.key + "' in [" + section_.type + " " + section_.name + "]");
    }
  }
}

}  // namespace kl::sim::world
