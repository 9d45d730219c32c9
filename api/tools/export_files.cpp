// Writes the library's ELF version script and its export listing (name and
// ordinal of every built export) from the export list.
#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s VERSION_SCRIPT EXPORT_LISTING\n", argv[0]);
    return 2;
  }
  FILE* script = std::fopen(argv[1], "w");
  FILE* listing = std::fopen(argv[2], "w");
  if (!script || !listing) {
    std::perror("export_files");
    return 1;
  }
  std::fprintf(script, "KLDSPDLL {\n  global:\n    kl_dll_attach;\n    kl_ordinal_table;\n");
  std::fprintf(listing, "LIBRARY KLDSPDLL\nEXPORTS\n");
#define KL_EXPORT(ordinal, name)            \
  std::fprintf(script, "    %s;\n", #name); \
  std::fprintf(listing, "    %s @%d\n", #name, ordinal);
#define KL_RESERVED(ordinal, name)
#include "exports.inc"
  std::fprintf(script, "  local:\n    *;\n};\n");
  const bool ok = std::fclose(script) == 0 && std::fclose(listing) == 0;
  return ok ? 0 : 1;
}
