// What the pages of the PCI sheet share: the sheet's store, and "Apply to
// all devices", which saves the page's group for every board.
#pragma once

#include <functional>

#include "ui/property_sheet.h"
#include "zrdspcpl/board_parameters.h"

namespace kl::applet::pci {

inline constexpr unsigned IDC_APPLY_ALL = 1160;
inline constexpr const char* kWriteFailedText = "Could't write into the registry";

// Runs save for each board 0..7 whose key exists, the store's key switched
// to each in turn and then back; 1 when every save succeeded.
int saveForAllBoards(CBoardParameters& store, const std::function<int(CBoardParameters&)>& save);

class CPciPage : public CPropertyPage {
 public:
  CPciPage(unsigned templateId, const char* caption, CBoardParameters& store)
      : CPropertyPage(templateId, caption), store_(store) {}

 protected:
  // Connects "Apply to all devices": checked now; any edit unchecks it, a
  // click takes the controls into the store and saves them for all boards.
  void WireApplyToAll(std::function<int(CBoardParameters&)> save);
  void CheckApplyToAll() { CheckDlgButton(IDC_APPLY_ALL, 1); }
  // A successful write clears the modified state and runs the framework's
  // apply; a failed one is shown and keeps the page modified.
  bool Applied(bool written);

  CBoardParameters& store_;
};

}  // namespace kl::applet::pci
