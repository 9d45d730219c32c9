// The PCI applet's main dialog: the device types and the PCI boards found,
// and for the chosen board its property sheet.
#pragma once

#include <QString>

#include "ui/dialog.h"
#include "zrdspcpl/board_parameters.h"

class QTreeWidgetItem;

namespace kl::applet::pci {

class CZRPCIDeviceTreeDialog : public CDialog {
 public:
  explicit CZRPCIDeviceTreeDialog(QWidget* parent = nullptr);

  CBoardParameters store;
  int selectedBoard = 0;

 protected:
  void CreateControls(QDialog& window) override;
  bool OnInitDialog() override;

 private:
  void ListBoards(QTreeWidgetItem* node, int busType);
  void OpenProperties();

  QTreeWidgetItem* typeNodes_[3] = {};
  QTreeWidgetItem* boardNodes_[kMaxPciBoards] = {};
};

}  // namespace kl::applet::pci
