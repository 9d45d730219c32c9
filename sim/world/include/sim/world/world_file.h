// The simulated world's configuration file (kl::root::worldFile()).
//
// Format: a text file of sections, each opened by a header line
//
//     [type name]
//
// followed by `key = value` lines. `#` starts a comment that runs to the end
// of the line (outside double quotes). Blank lines are ignored. Names and
// keys are made of letters, digits, '-', '_' and '.'; a value is the rest of
// the line, trimmed, or a double-quoted string in which \" and \\ stand for
// " and \. Numbers are decimal or 0x-prefixed hexadecimal; lists separate
// their items with commas. Each key appears at most once in a section, each
// (type, name) pair at most once in the file, and a key or section type that
// no part of the simulator reads is an error. Errors name the file and line.
//
// Section types (each part of the simulator documents its keys where it
// reads them):
//   [pci-board NAME]   a PCI board (sim/world/boards.h)
//   line, exchange and party sections: see sim/line
//
// When the file does not exist the built-in default world is used: one PCI
// board of type 'A' (eight channels) and its lines, the same text as
// sim/world/default-world.conf.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kl::sim::world {

struct Entry {
  std::string key;
  std::string value;
  unsigned line = 0;
};

struct Section {
  std::string type;
  std::string name;
  unsigned line = 0;
  std::vector<Entry> entries;

  const Entry* find(std::string_view key) const;
};

struct Document {
  std::string file;  // the file name errors report
  std::string text;  // what was parsed
  std::vector<Section> sections;

  // The sections of one type, in file order.
  std::vector<const Section*> ofType(std::string_view type) const;
};

// A malformed world: what() reads "file:line: message".
class WorldError : public std::runtime_error {
 public:
  WorldError(const std::string& file, unsigned line, const std::string& message);
  const std::string& file() const { return file_; }
  unsigned line() const { return line_; }
  const std::string& message() const { return message_; }

 private:
  std::string file_;
  unsigned line_;
  std::string message_;
};

// Parses world text; throws WorldError.
Document parse(std::string_view text, const std::string& fileName);
// Reads and parses a file; throws WorldError (also when it cannot be read).
Document loadFile(const std::string& path);
// The built-in default world.
std::string_view defaultWorldText();
inline constexpr const char* kDefaultWorldName = "<default world>";
// The world file under the root, or the default world when it does not exist.
Document load();

// Fails when a section's type is none of `known`.
void requireKnownTypes(const Document& doc, std::initializer_list<std::string_view> known);

// Reads the keys of one section, each at most once; finish() rejects the
// keys that were never read. Conversion errors name the key's line.
class SectionReader {
 public:
  SectionReader(const Document& doc, const Section& section);

  bool has(std::string_view key) const;
  std::optional<std::string> text(std::string_view key);
  std::string text(std::string_view key, const std::string& fallback);
  // An unsigned number within [min, max].
  uint64_t number(std::string_view key, uint64_t fallback, uint64_t min, uint64_t max);
  // A comma-separated list of up to maxItems numbers within [min, max].
  std::vector<uint64_t> numbers(std::string_view key, size_t maxItems, uint64_t min, uint64_t max);
  // yes/no, true/false, on/off, 1/0.
  bool flag(std::string_view key, bool fallback);
  // A comma-separated list of words (empty items dropped).
  std::vector<std::string> words(std::string_view key);
  // A single character, or a number 0-255 for characters that have no glyph.
  unsigned character(std::string_view key, unsigned fallback);

  [[noreturn]] void fail(std::string_view key, const std::string& message) const;
  [[noreturn]] void failSection(const std::string& message) const;
  void finish() const;

  const Section& section() const { return section_; }
  const std::string& file() const { return doc_.file; }

 private:
  const Entry* take(std::string_view key);
  const Document& doc_;
  const Section& section_;
  std::vector<bool> used_;
};

// Number parsing shared by the readers: decimal or 0x hexadecimal.
std::optional<uint64_t> parseNumber(std::string_view s);

}  // namespace kl::sim::world
