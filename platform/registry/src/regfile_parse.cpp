/*
 * Turns the text of a REGEDIT4 file into a list of changes, each paired with its hive, and applies
 * that list. parseRegFile joins continued hex lists into logical lines, then walks them with the
 * hive and path of the latest key line as its state; a value line goes through quoted for its name
 * and parseData for its data. The first bad line ends the parse and empties the list.
 * importRegFile parses the whole text, then tries the hives it needs, and only then applies the
 * changes, one hive at a time.
 */
#include "kl/regfile.h"
#include "names.h"

#include "kl/utf.h"

#include <cctype>

namespace kl::reg {
namespace {

// number is the physical line, counted from 1, where the text starts, so an error in a joined hex
// list points at its first line.
struct Line {
  size_t number;
  std::string text;
};

// Dropping '\r' lets lines that end in CR LF parse like those that end in LF.
std::string trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
  return std::string(s.substr(b, e - b));
}

// Whether a value line's data is a hex list (which may continue on the next line).
bool hexValueLine(const std::string& t) {
  size_t i = 0;
  if (t.empty()) return false;
  if (t[0] == '@') {
    i = 1;
  } else if (t[0] == '"') {
    // Steps over the character after a backslash so that an escaped quote does not end the name.
    // An unclosed name takes i past the end, which the test for '=' below catches.
    for (i = 1; i < t.size() && t[i] != '"'; ++i)
      if (t[i] == '\\') ++i;
    ++i;
  } else {
    return false;
  }
  while (i < t.size() && (t[i] == ' ' || t[i] == '\t')) ++i;
  if (i >= t.size() || t[i] != '=') return false;
  ++i;
  while (i < t.size() && (t[i] == ' ' || t[i] == '\t')) ++i;
  return t.compare(i, 3, "hex") == 0;
}

// Physical lines, with a hex list that ends in a backslash joined to the next.
std::vector<Line> logicalLines(std::string_view text) {
  std::vector<Line> out;
  size_t number = 0;
  size_t pos = 0;
  bool joining = false;
  while (pos <= text.size()) {
    size_t nl = text.find('\n', pos);
    std::string_view raw = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    ++number;
    std::string t = trim(raw);
    // Only the first line of a list has to look like a hex value; later ones need just the
    // backslash. A string or key line that ends in a backslash is left as it stands.
    bool continues = !t.empty() && t.back() == '\\' && (joining || hexValueLine(t));
    if (continues) t.pop_back();
    if (joining) {
      out.back().text += t;
    } else {
      out.push_back(Line{number, t});
    }
    joining = continues;
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return out;
}

// Reads a quoted string at s[i] (the opening quote), undoing \\ and \".
bool quoted(const std::string& s, size_t& i, std::string& out, std::string& err) {
  // On success i stands just past the closing quote, and callers go on reading from there.
  out.clear();
  ++i;
  while (i < s.size()) {
    char c = s[i++];
    if (c == '"') return true;
    if (c == '\\') {
      if (i >= s.size()) break;
      char e = s[i++];
      if (e != '\\' && e != '"') {
        err = std::string("unknown escape \\") + e + " in a string";
        return false;
      }
      out.push_back(e);
    } else {
      out.push_back(c);
    }
  }
  err = "a string is not closed";
  return false;
}

bool hexDigit(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

bool hexBytes(std::string_view s, std::vector<uint8_t>& out, std::string& err) {
  out.clear();
  std::string t = trim(s);
  if (t.empty()) return true;
  size_t i = 0;
  while (true) {
    while (i < t.size() && (t[i] == ' ' || t[i] == '\t')) ++i;
    // The length test comes first so that neither digit is read past the end; a lone digit is
    // refused.
    if (i + 2 > t.size() || !hexDigit(t[i]) || !hexDigit(t[i + 1])) {
      err = "bytes must be two hex digits separated by commas";
      return false;
    }
    out.push_back(uint8_t(std::stoul(t.substr(i, 2), nullptr, 16)));
    i += 2;
    while (i < t.size() && (t[i] == ' ' || t[i] == '\t')) ++i;
    if (i == t.size()) return true;
    if (t[i] != ',') {
      err = "bytes must be two hex digits separated by commas";
      return false;
    }
    ++i;
    while (i < t.size() && (t[i] == ' ' || t[i] == '\t')) ++i;
    if (i == t.size()) return true;  // a trailing comma
  }
}

std::vector<uint8_t> utf16Bytes(std::string_view utf8) {
  std::u16string w = kl::utf::toUtf16(utf8);
  // Low byte first and no terminator: "a" gives 61 00.
  std::vector<uint8_t> out(w.size() * 2);
  for (size_t k = 0; k < w.size(); ++k) {
    out[2 * k] = uint8_t(w[k] & 0xFF);
    out[2 * k + 1] = uint8_t(w[k] >> 8);
  }
  return out;
}

bool parseData(const std::string& d, Change& c, std::string& err) {
  if (d == "-") {
    c.kind = Change::DeleteValue;
    return true;
  }
  c.kind = Change::SetValue;
  if (!d.empty() && d[0] == '"') {
    size_t i = 0;
    std::string text;
    if (!quoted(d, i, text, err)) return false;
    if (!trim(std::string_view(d).substr(i)).empty()) {
      err = "text after the closing quote";
      return false;
    }
    c.type = kSz;
    c.data = utf16Bytes(text);
    // The quoted form does not spell out its terminator, so the two zero bytes are added here; an
    // empty string is stored as 00 00.
    c.data.push_back(0);
    c.data.push_back(0);
    return true;
  }
  if (d.rfind("dword:", 0) == 0) {
    std::string h = trim(std::string_view(d).substr(6));
    // Eight hex digits fill at most 32 bits, so the conversion below cannot overflow.
    if (h.empty() || h.size() > 8) {
      err = "dword: needs one to eight hex digits";
      return false;
    }
    for (char ch : h)
      if (!hexDigit(ch)) {
        err = "dword: needs one to eight hex digits";
        return false;
      }
    uint32_t v = uint32_t(std::stoul(h, nullptr, 16));
    c.type = kDword;
    // Least significant byte first: dword:1a gives 1a 00 00 00.
    c.data = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    return true;
  }
  std::string bytes;
  if (d.rfind("hex:", 0) == 0) {
    c.type = kBinary;
    bytes = d.substr(4);
  } else if (d.rfind("hex(", 0) == 0) {
    size_t close = d.find("):", 4);
    // Without a "):" n stays empty, ok turns false and close is not used as an offset.
    std::string n = close == std::string::npos ? "" : d.substr(4, close - 4);
    bool ok = !n.empty() && n.size() <= 8;
    for (char ch : n) ok = ok && hexDigit(ch);
    if (!ok) {
      err = "hex(N): needs a type number in hex";
      return false;
    }
    c.type = uint32_t(std::stoul(n, nullptr, 16));
    bytes = d.substr(close + 2);
  } else {
    err = "unknown data (expected \"text\", dword:, hex:, hex(N): or -)";
    return false;
  }
  if (!hexBytes(bytes, c.data, err)) return false;
  // String types list their bytes as UTF-8 but are stored as UTF-16: 61,00 becomes 61 00 00 00.
  // The new vector is complete before it replaces the one being read.
  if (c.type == kSz || c.type == kExpandSz || c.type == kMultiSz)
    c.data = utf16Bytes(std::string_view(reinterpret_cast<const char*>(c.data.data()), c.data.size()));
  // A hex list can have any length, so the fixed-size types are checked here; the dword: form has
  // already returned with its four bytes.
  if (checkData(c.type, c.data.size()) != Status::Ok) {
    err = std::string("the data does not fit its type: ") + statusText(Status::BadData);
    return false;
  }
  return true;
}

}  // namespace

bool parseRegFile(std::string_view text, RegFileChanges& out, RegFileError& err) {
  out.clear();
  // A UTF-8 byte order mark would otherwise make the first line differ from REGEDIT4.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  std::vector<Line> lines = logicalLines(text);
  bool header = false;
  // Value lines belong to the key line before them, so these flags, hive and keyPath live across
  // the loop.
  bool inKey = false, deleting = false;
  Hive hive = Hive::LocalMachine;
  std::string keyPath;
  for (const Line& l : lines) {
    auto fail = [&](std::string m) {
      err = RegFileError{l.number, std::move(m)};
      out.clear();
      return false;
    };
    if (l.text.empty() || l.text[0] == ';') continue;
    if (!header) {
      if (l.text != "REGEDIT4") return fail("the file must start with REGEDIT4");
      header = true;
      continue;
    }
    if (l.text[0] == '[') {
      if (l.text.back() != ']') return fail("a key line must end with ]");
      std::string p = l.text.substr(1, l.text.size() - 2);
      deleting = !p.empty() && p[0] == '-';
      if (deleting) p.erase(0, 1);
      if (!splitPath(p, hive, keyPath)) return fail("unknown root key in \"" + p + "\"");
      if (hive == Hive::Users) return fail("keys under HKEY_USERS are not imported; use HKEY_CURRENT_USER");
      std::vector<std::string_view> parts;
      if (Status s = splitKeyPath(keyPath, parts); s != Status::Ok) return fail(statusText(s));
      if (deleting && parts.empty()) return fail("a root key cannot be deleted");
      Change c;
      c.kind = deleting ? Change::DeleteTree : Change::CreateKey;
      c.keyPath = keyPath;
      // Recorded even when no value line follows, so a bare [key] still asks for the key to be
      // created.
      out.emplace_back(hive, std::move(c));
      inKey = true;
      continue;
    }
    if (l.text[0] != '"' && l.text[0] != '@') return fail("expected [key], \"name\"=data or @=data");
    if (!inKey) return fail("a value line before any [key] line");
    if (deleting) return fail("a value line under a key being deleted");
    Change c;
    c.keyPath = keyPath;
    size_t i = 0;
    std::string m;
    if (l.text[0] == '@') {
      i = 1;
    } else if (!quoted(l.text, i, c.valueName, m)) {
      return fail(m);
    }
    while (i < l.text.size() && (l.text[i] == ' ' || l.text[i] == '\t')) ++i;
    if (i >= l.text.size() || l.text[i] != '=') return fail("expected = after the value name");
    if (Status s = checkValueName(c.valueName); s != Status::Ok) return fail(statusText(s));
    if (!parseData(trim(std::string_view(l.text).substr(i + 1)), c, m)) return fail(m);
    out.emplace_back(hive, std::move(c));
  }
  if (!header) {
    err = RegFileError{lines.empty() ? 1 : lines.back().number, "the file must start with REGEDIT4"};
    return false;
  }
  return true;
}

bool importRegFile(std::string_view text, RegFileError& err) {
  RegFileChanges all;
  if (!parseRegFile(text, all, err)) return false;
  // Every hive named must be writable before anything is applied.
  for (Hive h : {Hive::LocalMachine, Hive::CurrentUser}) {
    std::vector<Change> mine;
    std::vector<size_t> lineOf;
    for (auto& [hive, c] : all)
      if (hive == h) mine.push_back(c);
    if (mine.empty()) continue;
    Key root;
    // root is opened only to see whether the hive can be written; the changes do not go through
    // it.
    if (Status s = Key::root(h, true, root); s != Status::Ok) {
      err = RegFileError{0, std::string(hiveName(h)) + ": " + statusText(s)};
      return false;
    }
  }
  for (Hive h : {Hive::LocalMachine, Hive::CurrentUser}) {
    std::vector<Change> mine;
    for (auto& [hive, c] : all)
      if (hive == h) mine.push_back(c);
    if (mine.empty()) continue;
    size_t failed = 0;
    if (Status s = applyChanges(h, mine, &failed); s != Status::Ok) {
      err = RegFileError{0, std::string(hiveName(h)) + "\\" + mine[failed].keyPath + ": " + statusText(s)};
      return false;
    }
  }
  return true;
}

}  // namespace kl::reg
