// The PCI applet's property sheet for one board: six pages over one store
// whose key is the board's.
#pragma once

#include <memory>
#include <vector>

#include "ui/property_sheet.h"
#include "zrdspcpl/board_parameters.h"

namespace kl::applet::pci {

// The pages, a base of the sheet so that they outlive the sheet's window.
struct OwnedPciPages {
  std::vector<std::unique_ptr<CPropertyPage>> owned;
};

class CZRPCIPropertySheet : private OwnedPciPages, public CPropertySheet {
 public:
  // Caption "Orvanta ZRPCI # <board> v2.2.0".
  CZRPCIPropertySheet(int board, QWidget* parent = nullptr, int selectPage = 0);
  ~CZRPCIPropertySheet() override;

  CBoardParameters store;

 protected:
  // On Windows NT, creates the ZRPCI service when it does not exist.
  bool OnInitDialog() override;
};

}  // namespace kl::applet::pci
