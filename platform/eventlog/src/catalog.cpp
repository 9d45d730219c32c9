/*
 * Turns an event entry into readable text. messageText() looks up the source's catalog files in
 * the registry, maps each registry path to a Linux file, parses it and takes the first one that
 * has the id, then fills in the entry's strings; built-in texts come last. The files are parsed
 * afresh on each lookup, so an edited catalog takes effect at once. A catalog that is absent or
 * malformed is passed over, and the search goes on.
 */
#include "kl/eventlog.h"

#include "kl/registry.h"
#include "kl/root.h"
#include "kl/utf.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdlib>
#include <fstream>

namespace kl::evlog {
namespace {

// The cast matters: toupper() is undefined for a negative char, which UTF-8 bytes can be.
std::string upper(std::string_view s) {
  std::string o(s);
  for (char& c : o) c = char(std::toupper(static_cast<unsigned char>(c)));
  return o;
}

bool exists(const std::string& p) {
  struct stat st {};
  return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Expands %SystemRoot% and %windir% (any case); other text stays.
std::string expand(std::string_view in) {
  std::string out;
  for (size_t i = 0; i < in.size();) {
    if (in[i] == '%') {
      size_t end = in.find('%', i + 1);
      if (end != std::string_view::npos) {
        std::string name = upper(in.substr(i + 1, end - i - 1));
        if (name == "SYSTEMROOT" || name == "WINDIR") {
          out += kl::root::windowsDir();
          i = end + 1;
          continue;
        }
      }
    }
    // For an unknown name only the '%' is copied here, so its closing '%' can still open a known
    // one: "%a%windir%" gives "%a" and the Windows directory.
    out.push_back(in[i++]);
  }
  return out;
}

// Finds a path whose components match without regard to case.
std::string matchPath(const std::string& path) {
  if (exists(path)) return path;
  // An absolute path starts from an empty prefix, so the first component becomes "/name". The path
  // must not be empty; resolveMessageFile() sees to that.
  std::string cur = path[0] == '/' ? "" : ".";
  size_t pos = 0;
  while (pos < path.size()) {
    size_t next = path.find('/', pos);
    std::string part = path.substr(pos, next == std::string::npos ? std::string::npos : next - pos);
    pos = next == std::string::npos ? path.size() : next + 1;
    if (part.empty()) continue;
    std::string exact = cur + "/" + part;
    struct stat st {};
    // An exact match wins; the directory is scanned only when there is none, and the first entry
    // that matches in upper case is taken.
    if (stat(exact.c_str(), &st) == 0) {
      cur = exact;
      continue;
    }
    DIR* d = opendir(cur.empty() ? "/" : cur.c_str());
    if (!d) return "";
    std::string found;
    std::string want = upper(part);
    while (dirent* e = readdir(d)) {
      if (upper(e->d_name) == want) {
        found = e->d_name;
        break;
      }
    }
    closedir(d);
    if (found.empty()) return "";
    cur += "/" + found;
  }
  // The loop accepts directories too, so the end result must be a regular file.
  return exists(cur) ? cur : "";
}

const Catalog& builtIn(const std::string& source) {
  static const Catalog scm = {
      {0xC0001B58u, "The %1 service failed to start due to the following error: %n%2"},
      {0xC0001B6Fu, "The %1 service terminated unexpectedly."},
      {0x40001B76u, "The %1 service was started."},
  };
  static const Catalog none;
  return upper(source) == "SERVICE CONTROL MANAGER" ? scm : none;
}

std::vector<std::string> messageFiles(const std::string& source) {
  std::vector<std::string> out;
  kl::reg::Key k;
  if (kl::reg::Key::openPath("HKLM\\SYSTEM\\CurrentControlSet\\Services\\EventLog\\System\\" + source, false, k) !=
      kl::reg::Status::Ok)
    return out;
  kl::reg::Value v;
  if (k.query("EventMessageFile", v) != kl::reg::Status::Ok) return out;
  if (v.type != kl::reg::kSz && v.type != kl::reg::kExpandSz) return out;
  std::u16string w(v.data.size() / 2, u'\0');
  // The value is little-endian UTF-16; an odd last byte is dropped by the halved size.
  for (size_t i = 0; i < w.size(); ++i) w[i] = char16_t(v.data[2 * i] | (v.data[2 * i + 1] << 8));
  while (!w.empty() && w.back() == 0) w.pop_back();
  std::string list = kl::utf::toUtf8(w);
  size_t pos = 0;
  while (pos <= list.size()) {
    size_t semi = list.find(';', pos);
    std::string one = list.substr(pos, semi == std::string::npos ? std::string::npos : semi - pos);
    // Empty parts are skipped: "a.txt;;b.txt" gives two names.
    if (!one.empty()) out.push_back(one);
    if (semi == std::string::npos) break;
    pos = semi + 1;
  }
  return out;
}

}  // namespace

std::string resolveMessageFile(std::string_view registryPath) {
  std::string p = expand(registryPath);
  for (char& c : p)
    if (c == '\\') c = '/';
  if (p.empty()) return "";
  if (p[0] != '/') p = kl::root::systemDir() + "/" + p;
  return matchPath(p);
}

bool loadCatalog(const std::string& path, Catalog& out, std::string* error) {
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    if (error) *error = "cannot read " + path;
    return false;
  }
  // Cleared only once the file opens; after a malformed line, out keeps the messages read before
  // it.
  out.clear();
  std::string line;
  size_t number = 0;
  bool have = false;
  uint32_t last = 0;
  while (std::getline(f, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == ' ' || line[0] == '\t') {
      if (!have) {
        if (error) *error = path + ":" + std::to_string(number) + ": a continuation line before any message";
        return false;
      }
      size_t b = line.find_first_not_of(" \t");
      // A line of blanks only adds an empty line to the message.
      out[last] += "\n" + (b == std::string::npos ? std::string() : line.substr(b));
      continue;
    }
    char* end = nullptr;
    unsigned long long id = std::strtoull(line.c_str(), &end, 0);
    // The id must fit 32 bits and end at a blank or the line's end: "12abc" is rejected, "12"
    // alone has an empty text.
    if (end == line.c_str() || id > 0xFFFFFFFFull || (*end != ' ' && *end != '\t' && *end != '\0')) {
      if (error) *error = path + ":" + std::to_string(number) + ": expected a message id and its text";
      return false;
    }
    std::string text = end;
    size_t b = text.find_first_not_of(" \t");
    last = uint32_t(id);
    // A repeated id replaces the earlier text.
    out[last] = b == std::string::npos ? std::string() : text.substr(b);
    have = true;
  }
  return true;
}

std::string formatMessage(std::string_view text, const std::vector<std::string>& strings) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c != '%' || i + 1 >= text.size()) {
      out.push_back(c);
      continue;
    }
    char n = text[i + 1];
    if (n == '%') {
      out.push_back('%');
      ++i;
    } else if (n == 'n') {
      out.push_back('\n');
      ++i;
    } else if (n == 't') {
      out.push_back('\t');
      ++i;
    } else if (n >= '1' && n <= '9') {
      // Takes at most two digits: "%123" is string 12 followed by "3".
      size_t j = i + 1;
      size_t k = 0;
      while (j < text.size() && j < i + 3 && std::isdigit(static_cast<unsigned char>(text[j])))
        k = k * 10 + size_t(text[j++] - '0');
      if (k >= 1 && k <= strings.size()) {
        // Inserted as it is: a '%' within the string is not expanded.
        out += strings[k - 1];
      } else {
        // A number with no string stays as written: "%12" with three strings remains "%12".
        out.append(text.substr(i, j - i));
      }
      i = j - 1;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string messageText(const Entry& e) {
  for (const std::string& file : messageFiles(e.source)) {
    std::string path = resolveMessageFile(file);
    if (path.empty()) continue;
    Catalog c;
    if (!loadCatalog(path, c)) continue;
    if (auto it = c.find(e.eventId); it != c.end()) return formatMessage(it->second, e.strings);
  }
  const Catalog& b = builtIn(e.source);
  if (auto it = b.find(e.eventId); it != b.end()) return formatMessage(it->second, e.strings);
  return "";
}

}  // namespace kl::evlog
