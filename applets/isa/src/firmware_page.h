// The Software page: the version texts and the firmware file's path.
#pragma once

#include <QString>

#include "isa_page.h"

namespace kl::applet::isa {

class CPropPageFirmware : public CIsaPage {
 public:
  explicit CPropPageFirmware(IsaParameters& parameters);

 protected:
  void CreateControls(QDialog& window) override;
  void DoDataExchange(CDataExchange* dx) override;
  bool OnInitDialog() override;
  bool OnApply() override;

 private:
  void Browse();
  void UseDefaults();
  QString driverVersion_, firmwareVersion_, path_;
};

}  // namespace kl::applet::isa
