// Firmware images: the file layout the drivers read, the malformed variants,
// and the klcoff tool.
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "kl/test_env.h"
#include "sim_fixture.h"

namespace kl::sim::board::testing {
namespace {

uint16_t u16(const std::vector<uint8_t>& f, size_t at) { return uint16_t(f[at] | f[at + 1] << 8); }
uint32_t u32(const std::vector<uint8_t>& f, size_t at) { return u16(f, at) | uint32_t(u16(f, at + 2)) << 16; }

TEST(CoffImage, LayoutAsTheDriversReadIt) {
  auto f = testImage();
  auto img = coffImageFrom(world::parse(kTestImage, "t"));
  ASSERT_EQ(img.sections.size(), 5u);
  EXPECT_EQ(u16(f, 2), 5);
  EXPECT_EQ(u16(f, 16), 28);
  EXPECT_NE(u16(f, 18) & 0x0002, 0);
  EXPECT_EQ(u16(f, 22), 0x108);
  EXPECT_EQ(u32(f, 38), 0x120u);
  // The data starts right after the five 40-byte section headers, at 50 + 200 = 250, and follows
  // in header order.
  size_t expectData = 50 + 5 * 40;
  for (size_t k = 0; k < img.sections.size(); ++k) {
    size_t h = 50 + 40 * k;
    const CoffSection& s = img.sections[k];
    // The name field is 8 bytes and has no terminator when it is full, hence strnlen.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&f[h]), strnlen(reinterpret_cast<const char*>(&f[h]), 8)),
              s.name);
    EXPECT_EQ(u32(f, h + 8), s.physical);
    EXPECT_EQ(u32(f, h + 12), s.address);
    EXPECT_EQ(u32(f, h + 16), s.words.size());
    EXPECT_EQ(u32(f, h + 20), expectData);
    EXPECT_EQ(u16(f, h + 36), s.flags);
    EXPECT_EQ(f[h + 39], s.page);
    if (!s.words.empty()) {
      EXPECT_EQ(u16(f, expectData), s.words[0]);
    }
    // An empty section adds nothing, so the next one has the same data offset.
    expectData += 2 * s.words.size();
  }
  EXPECT_EQ(f.size(), expectData);
  EXPECT_EQ(img.sections[0].words[5], 0x1005);
  EXPECT_EQ(img.sections[4].name, "vec");
  EXPECT_TRUE(coffSectionLoads(img.sections[0]));
  EXPECT_FALSE(coffSectionLoads(img.sections[3]));
}

TEST_F(SimFixture, MalformedImagesAreRefusedByTheLoader) {
  install("[pci-board b]\nslot = 1\n");
  BoardDriver& d = driver();
  d.ctrlWrite(hapi::CTRL_RESET_RUN, 0);
  ASSERT_TRUE(d.writeBoot(1));
  d.ctrlWrite(hapi::CTRL_RESET_RUN, 2);
  ASSERT_TRUE(d.waitReady(1));
  // loadImage turns the first three down on its header tests, and the cut file because the
  // section's data runs past the end. The last case adds no key and has to load, which shows that
  // the refusals come from the keys. DSP 1 is booted beforehand because the good image is really
  // sent.
  const char* cases[] = {"flags = 0x0100\n", "optional-header-size = 26\n", "magic = 0x0109\n", "truncate = 2\n", ""};
  for (const char* keys : cases) {
    SCOPED_TRACE(keys);
    std::string text =
        std::string("[image bad]\nentry = 0x100\n") + keys + "[section .text]\naddress = 0x100\nsize = 10\n";
    auto f = buildCoff(coffImageFrom(world::parse(text, "bad")));
    uint32_t entry;
    uint16_t vec;
    EXPECT_EQ(d.loadImage(1, f, &entry, &vec), *keys == 0);
  }
}

TEST(CoffImage, DescriptionErrors) {
  // In order: an unknown key, a second image, a section name of more than 8 characters, an unknown
  // pattern, more words than the size allows, and an unknown kind of block.
  const char* bad[] = {
      "[image a]\ncolour = 1\n",
      "[image a]\n[image b]\n",
      "[section .toolongname]\nsize = 1\n",
      "[section s]\npattern = zigzag 1\nsize = 4\n",
      "[section s]\nsize = 1\nwords = 1, 2\n",
      "[thing x]\n",
  };
  for (const char* t : bad) EXPECT_THROW(coffImageFrom(world::parse(t, "d")), world::WorldError) << t;
  // The listed words come first and the pattern fills the rest up to the size: 5, 6, then two 9s.
  auto img = coffImageFrom(world::parse("[section s]\nwords = 5, 6\nsize = 4\npattern = constant 9\n", "d"));
  EXPECT_EQ(img.sections[0].words, (std::vector<uint16_t>{5, 6, 9, 9}));
}

TEST(CoffImage, ToolBuildsTheShippedImages) {
  const std::string bin = kl::testing::binDir();
  const std::string src = kl::testing::sourceDir();
  std::string out = std::string(std::getenv("KL_ROOT") ? std::getenv("KL_ROOT") : "/tmp") + "/zrpci.out";
  std::string cmd = bin + "/klcoff " + src + "/sim/board/firmware/zrpci.klc " + out;
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::ifstream in(out, std::ios::binary);
  // The extra parentheses keep this from being parsed as a function declaration.
  std::vector<uint8_t> f((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto img = coffImageFrom(world::loadFile(src + "/sim/board/firmware/zrpci.klc"));
  // The tool's file has to match the image built in this process byte for byte.
  EXPECT_EQ(f, buildCoff(img));
  std::string badCmd = bin + "/klcoff /nonexistent.klc " + out + " 2>/dev/null";
  // A missing source file has to show in the exit status, since the error text is thrown away.
  EXPECT_NE(std::system(badCmd.c_str()), 0);
}

TEST_F(SimFixture, ShippedPciImageBootsTheDefaultBoard) {
  install(std::string(world::defaultWorldText()));
  auto img = buildCoff(coffImageFrom(world::loadFile(kl::testing::sourceDir() + "/sim/board/firmware/zrpci.klc")));
  std::string failure;
  // Both DSPs are asked for, so the shipped image has to load and start on each of them.
  ASSERT_TRUE(driver().bringUp(img, true, &failure)) << failure;
}

}  // namespace
}  // namespace kl::sim::board::testing
