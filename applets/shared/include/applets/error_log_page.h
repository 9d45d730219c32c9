// The property page both applets share for the board API library's
// error-log settings under their driver's service key.
#pragma once

#include <QString>

#include "ui/property_sheet.h"

namespace kl::applet {

enum class AppletFamily { Pci, Isa };

class CErrorLogPage : public CPropertyPage {
 public:
  // The PCI applet's page (template 153, "Error Log Settings") edits the
  // ZRPCI service's values, the ISA applet's (142, "Error Settings") the
  // KLDSP service's.
  explicit CErrorLogPage(AppletFamily family);

  AppletFamily family() const { return family_; }
  const char* serviceName() const;

  int errors = 0;       // check box "Errors"
  int fatalErrors = 0;  // "Fatal Errors"
  int inputInfo = 0;    // "Input Parameters Info"
  QString errorLogFileName;
  QString eventLogFileName;
  QString noteText;  // the ISA page's note

 protected:
  void CreateControls(QDialog& window) override;
  void DoDataExchange(CDataExchange* dx) override;
  bool OnInitDialog() override;
  // Controls to members, then the five values written. A value that cannot
  // be written is reported and keeps the sheet open, the page modified.
  bool OnApply() override;

 private:
  struct ControlIds {
    unsigned errors, fatalErrors, inputInfo, eventLogFileName, errorLogFileName, note;
  };
  const ControlIds& ids() const;

  AppletFamily family_;
};

}  // namespace kl::applet
