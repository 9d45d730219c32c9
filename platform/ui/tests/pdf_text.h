// What a printed PDF holds, read with the poppler tools: its text layer,
// its page count and its title.
#pragma once

#include <cstdio>
#include <string>

namespace kl::ui::testing {

// The output of a command, or "" when it cannot run.
inline std::string CommandOutput(const std::string& command) {
  std::string out;
  if (std::FILE* p = popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    pclose(p);
  }
  return out;
}

// The text with every run of blanks made one blank and blanks at line ends
// dropped: the columns of a printout as the text layer gives them back.
inline std::string Squeeze(const std::string& text) {
  std::string out;
  bool blank = false;
  for (char c : text) {
    if (c == ' ' || c == '\t') {
      blank = true;
      continue;
    }
    if (blank && c != '\n' && !out.empty() && out.back() != '\n') out += ' ';
    blank = false;
    out += c;
  }
  return out;
}

// The text of the file's pages, one printed line a line, squeezed.
inline std::string PdfText(const std::string& path) {
  return Squeeze(CommandOutput("pdftotext -layout '" + path + "' - 2>/dev/null"));
}

// A field of pdfinfo's report ("Pages", "Title"), without its padding.
inline std::string PdfInfo(const std::string& path, const std::string& field) {
  const std::string report = CommandOutput("pdfinfo '" + path + "' 2>/dev/null");
  const std::string key = field + ":";
  const size_t at = report.find(key);
  if (at == std::string::npos) return "";
  size_t from = report.find_first_not_of(' ', at + key.size());
  const size_t end = report.find('\n', at);
  if (from == std::string::npos || from > end) return "";
  return report.substr(from, end - from);
}

inline int PdfPages(const std::string& path) {
  const std::string pages = PdfInfo(path, "Pages");
  return pages.empty() ? 0 : std::stoi(pages);
}

}  // namespace kl::ui::testing
