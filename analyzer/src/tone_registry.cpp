/*
 * Keeps one PCI and one ISA tone table in memory, together with the registry path that both reads
 * use. A read fills an image from the chosen service; a store changes one entry and writes the
 * whole image out. The other entries go out as the image holds them, so a table must be read
 * before a store if its existing entries are to survive.
 */
#include "tone_registry.h"

#include <cstdio>
#include <string>

#include "applets/service_registry.h"

namespace zranalyzer {
namespace {

using kl::applet::readParameter;
using kl::applet::setExistingBinaryParameter;

constexpr const char* kPciToneValue = "CPMTONE_PARAMS";
constexpr const char* kIsaToneValue = "PATTERN_PARAMS";
constexpr const char* kIsaService = "KLDSP";

// Plain storage only, as the application object.
struct ToneTables {
  char registryPath[128];
  CPMTONE_PARAMS pci{};
  PATTERN_PARAMS isa{};
};

ToneTables& tables() {
  static ToneTables t{};
  return t;
}

}  // namespace

void setRegistryPath(int which) {
  static const char* const paths[] = {"ZRPCI\\ZRPCI0", "ZRXDRV", "KLDSP"};
  // An empty path marks that no service is chosen, and both reads then return 0 without touching
  // their image.
  std::snprintf(tables().registryPath, sizeof tables().registryPath, "%s", which >= 0 && which < 3 ? paths[which] : "");
}

int readFromRegistryForPCI() {
  ToneTables& t = tables();
  return t.registryPath[0] != '\0' && readParameter(t.registryPath, kPciToneValue, &t.pci, sizeof t.pci);
}

int readFromRegistryForISA() {
  ToneTables& t = tables();
  return t.registryPath[0] != '\0' && readParameter(t.registryPath, kIsaToneValue, &t.isa, sizeof t.isa);
}

int storePciTone(REG_CPMTONE* record, int signalName, int toneIndex, int boardKeys) {
  ToneTables& t = tables();
  // The index and name are set in the caller's record too, not just in the image.
  record->toneIndex = static_cast<uint16_t>(toneIndex);
  record->signalName = static_cast<uint16_t>(signalName);
  t.pci.tones[toneIndex] = *record;
  // Boards without a parameter key are not installed; a write that fails
  // for a board that is fails the whole.
  int written = 0;
  int failed = 0;
  for (int board = 0; board < boardKeys; ++board) {
    const std::string service = "ZRPCI\\ZRPCI" + std::to_string(board);
    const int result = setExistingBinaryParameter(service.c_str(), kPciToneValue, &t.pci, sizeof t.pci);
    if (result == 1) ++written;
    if (result == 0) ++failed;
  }
  // With no board key present nothing is written and the result is 0, although nothing failed.
  return written > 0 && failed == 0;
}

int storeIsaTone(const TONE_PARAMS* record, int signalName, int toneIndex) {
  ToneTables& t = tables();
  TONE_PARAMS& stored = t.isa.tones[toneIndex];
  // Saved before the copy below overwrites it: convertToISATone sets the threshold to 0, and the
  // table's own value must survive.
  const int32_t threshold = stored.threshold;
  stored = *record;
  stored.signalName = signalName;
  stored.toneIndex = toneIndex;
  stored.threshold = threshold;
  return setExistingBinaryParameter(kIsaService, kIsaToneValue, &t.isa, sizeof t.isa) == 1;
}

}  // namespace zranalyzer
