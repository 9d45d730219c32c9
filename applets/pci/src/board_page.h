// The Board page: the MVIP slave flag and the board's facts.
#pragma once

#include "pci_page.h"

namespace kl::applet::pci {

class CZRPCIBoardPage : public CPciPage {
 public:
  explicit CZRPCIBoardPage(CBoardParameters& store);

 protected:
  void CreateControls(QDialog& window) override;
  bool OnInitDialog() override;
  bool OnApply() override;

 private:
  void ShowFlags();
};

}  // namespace kl::applet::pci
