// klcoff: builds a firmware image file from its description.
//
//   klcoff DESCRIPTION OUTPUT
//
// The description format is in sim/board/coff_image.h.
#include <cstdio>
#include <fstream>
#include <iostream>

#include "sim/board/coff_image.h"
#include "sim/world/world_file.h"

// Loads the description, builds the whole image in memory and only then writes it out, returning 2
// for a wrong argument count and 1 when loading, building or writing fails.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: klcoff DESCRIPTION OUTPUT\n";
    return 2;
  }
  try {
    auto image = kl::sim::board::coffImageFrom(kl::sim::world::loadFile(argv[1]));
    auto bytes = kl::sim::board::buildCoff(image);
    // Writing beside the target and renaming at the end keeps a failed write from damaging an
    // existing output file.
    std::string tmp = std::string(argv[2]) + ".tmp";
    {
      std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
      // Closing before the check lets an error in the final flush be seen.
      out.close();
      if (!out) {
        std::cerr << "klcoff: cannot write " << tmp << "\n";
        std::remove(tmp.c_str());
        return 1;
      }
    }
    if (std::rename(tmp.c_str(), argv[2]) != 0) {
      std::perror("klcoff: rename");
      std::remove(tmp.c_str());
      return 1;
    }
  } catch (const std::exception& e) {
    std::cerr << "klcoff: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
