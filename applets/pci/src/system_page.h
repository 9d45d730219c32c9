// The System page: versions, the channel records and the firmware path.
#pragma once

#include <functional>

#include <QString>

#include "pci_page.h"

namespace kl::applet::pci {

class CZRPCISystemPage : public CPciPage {
 public:
  explicit CZRPCISystemPage(CBoardParameters& store);

 protected:
  void CreateControls(QDialog& window) override;
  void DoDataExchange(CDataExchange* dx) override;
  bool OnInitDialog() override;
  bool OnApply() override;

 private:
  void Browse();
  // Writes the change into this board's store and into the values of every
  // other board that has a key, each board's other values kept.
  void WriteAllBoards(const std::function<void(CBoardParameters&)>& change);

  QString driverVersion_, firmwareVersion_, path_;
  uint32_t channels_ = 0, bufferSize_ = 0, queueSize_ = 0;
};

}  // namespace kl::applet::pci
