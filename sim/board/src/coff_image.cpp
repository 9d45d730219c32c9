/*
 * Builds a COFF program image as a byte vector, from a CoffImage that can be filled from a parsed
 * world document. coffImageFrom reads the optional [image] section and then each [section], whose
 * words come from a pattern with the given words laid over its start. buildCoff places the file
 * header, optional header, section headers and section words one after another, little-endian.
 * Several header fields are written as given, so a document can describe an image whose headers
 * disagree with its contents.
 */
#include "sim/board/coff_image.h"

#include <sstream>

namespace kl::sim::board {
namespace {

void put16(std::vector<uint8_t>& f, size_t at, uint16_t v) {
  f[at] = uint8_t(v);
  f[at + 1] = uint8_t(v >> 8);
}

void put32(std::vector<uint8_t>& f, size_t at, uint32_t v) {
  for (unsigned i = 0; i < 4; ++i) f[at + i] = uint8_t(v >> (8 * i));
}

std::vector<uint16_t> patternWords(world::SectionReader& r, size_t size) {
  std::vector<uint16_t> w(size, 0);
  std::string pattern = r.text("pattern", "ramp 0");
  std::istringstream ps(pattern);
  std::string kind, arg;
  ps >> kind >> arg;
  std::string rest;
  ps >> rest;
  auto value = world::parseNumber(arg);
  if (!value || *value > 0xFFFFFFFFull || !rest.empty())
    r.fail("pattern", "expected 'ramp START', 'constant VALUE' or 'random SEED'");
  uint32_t v = uint32_t(*value);
  if (kind == "ramp") {
    // The sum wraps at 16 bits: 'ramp 65534' gives 65534, 65535, 0, 1.
    for (size_t i = 0; i < size; ++i) w[i] = uint16_t(v + i);
  } else if (kind == "constant") {
    for (auto& x : w) x = uint16_t(v);
  } else if (kind == "random") {
    for (auto& x : w) {
      // The state keeps 32 bits and yields its upper half, so a given seed repeats the same words
      // on each run.
      v = v * 1103515245u + 12345u;
      x = uint16_t(v >> 16);
    }
  } else {
    r.fail("pattern", "unknown pattern '" + kind + "'");
  }
  return w;
}

}  // namespace

bool coffSectionLoads(const CoffSection& s) {
  // Flags 0x20 load, while 0x21 do not, because one bit of 0x13 is enough to rule a section out.
  return !s.words.empty() && (s.flags & 0x13) == 0 && (s.flags & 0x60) != 0;
}

std::vector<uint8_t> buildCoff(const CoffImage& image) {
  const size_t n = image.sections.size();
  size_t dataAt = kCoffFileHeaderBytes + kCoffOptionalHeaderBytes + n * kCoffSectionHeaderBytes;
  size_t total = dataAt;
  for (const CoffSection& s : image.sections) total += 2 * s.words.size();
  std::vector<uint8_t> f(total, 0);

  put16(f, 0, 0x00C2);  // version id
  put16(f, 2, uint16_t(n));
  put32(f, 4, 0);  // time stamp
  put32(f, 8, 0);  // no symbol table
  put32(f, 12, 0);
  // This value goes into the header field alone; the layout reserves kCoffOptionalHeaderBytes
  // whatever size is stated.
  put16(f, 16, image.optionalHeaderSize);
  put16(f, 18, image.fileFlags);
  put16(f, 20, 0);  // target id

  size_t o = kCoffFileHeaderBytes;
  uint32_t textWords = 0, dataWords = 0;
  for (const CoffSection& s : image.sections) {
    if (s.flags & 0x20) textWords += uint32_t(s.words.size());
    if (s.flags & 0x40) dataWords += uint32_t(s.words.size());
  }
  put16(f, o + 0, image.magic);
  put16(f, o + 2, 1);  // version stamp
  put32(f, o + 4, textWords);
  put32(f, o + 8, dataWords);
  put32(f, o + 12, 0);  // bss
  put32(f, o + 16, image.entry);
  put32(f, o + 20, 0);
  put32(f, o + 24, 0);

  size_t h = kCoffFileHeaderBytes + kCoffOptionalHeaderBytes;
  size_t d = dataAt;
  for (const CoffSection& s : image.sections) {
    for (size_t i = 0; i < 8 && i < s.name.size(); ++i) f[h + i] = uint8_t(s.name[i]);
    put32(f, h + 8, s.physical);
    put32(f, h + 12, s.address);
    put32(f, h + 16, uint32_t(s.words.size()));
    // An empty section gets data pointer 0; otherwise d is where its words start, so after a
    // 3-word first section the second starts at dataAt + 6.
    put32(f, h + 20, s.words.empty() ? 0 : uint32_t(d));
    put16(f, h + 36, s.flags);
    f[h + 39] = uint8_t(s.page);
    for (uint16_t w : s.words) {
      put16(f, d, w);
      d += 2;
    }
    h += kCoffSectionHeaderBytes;
  }
  // Cuts bytes off the end; a count at or above the file size leaves an empty file instead of
  // wrapping below zero.
  f.resize(image.truncate < f.size() ? f.size() - image.truncate : 0);
  return f;
}

CoffImage coffImageFrom(const world::Document& doc) {
  world::requireKnownTypes(doc, {"image", "section"});
  CoffImage img;
  auto images = doc.ofType("image");
  if (images.size() > 1) throw world::WorldError(doc.file, images[1]->line, "more than one [image] section");
  if (!images.empty()) {
    world::SectionReader r(doc, *images[0]);
    img.entry = uint32_t(r.number("entry", 0, 0, 0xFFFFFFFFull));
    img.fileFlags = uint16_t(r.number("flags", img.fileFlags, 0, 0xFFFF));
    img.optionalHeaderSize = uint16_t(r.number("optional-header-size", img.optionalHeaderSize, 0, 0xFFFF));
    img.magic = uint16_t(r.number("magic", img.magic, 0, 0xFFFF));
    img.truncate = unsigned(r.number("truncate", 0, 0, 1u << 30));
    r.finish();
  }
  for (const world::Section* s : doc.ofType("section")) {
    world::SectionReader r(doc, *s);
    CoffSection c;
    c.name = r.text("name", s->name);
    if (c.name.size() > 8) r.fail("name", "longer than 8 characters");
    c.page = unsigned(r.number("page", 0, 0, 255));
    c.address = uint32_t(r.number("address", 0, 0, 0xFFFFFFFFull));
    c.physical = uint32_t(r.number("physical", c.address, 0, 0xFFFFFFFFull));
    c.flags = uint16_t(r.number("flags", c.flags, 0, 0xFFFF));
    auto explicitWords = r.numbers("words", 1u << 20, 0, 0xFFFF);
    size_t size = size_t(r.number("size", explicitWords.size(), 0, 1u << 20));
    if (size < explicitWords.size()) r.fail("size", "smaller than the number of words given");
    c.words = patternWords(r, size);
    // Given words replace the start of the pattern: words 9 9 with size 4 and the default ramp
    // make 9, 9, 2, 3.
    for (size_t i = 0; i < explicitWords.size(); ++i) c.words[i] = uint16_t(explicitWords[i]);
    r.finish();
    img.sections.push_back(std::move(c));
  }
  return img;
}

}  // namespace kl::sim::board
