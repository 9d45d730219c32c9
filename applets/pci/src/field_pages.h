// The PCI pages made of GENERAL_PARAMS and MISC_PARAMS fields: CPM and
// Parameters, and the Parameters page's Advanced dialog.
#pragma once

#include "applets/param_fields.h"
#include "pci_page.h"
#include "ui/dialog.h"

namespace kl::applet::pci {

// Edits fields of both records, so applying it writes general and misc together and fails if
// either write fails.
class CZRPCICPMParamPage : public CPciPage {
 public:
  explicit CZRPCICPMParamPage(CBoardParameters& store);

 protected:
  void CreateControls(QDialog& window) override;
  void DoDataExchange(CDataExchange* dx) override;
  bool OnInitDialog() override;
  bool OnApply() override;

 private:
  ParamFields fields_;
};

// Edits part of the general record and opens CZRPCIAdvancedDialog on the same store.
class CZRPCIParamPage : public CPciPage {
 public:
  explicit CZRPCIParamPage(CBoardParameters& store);

 protected:
  void CreateControls(QDialog& window) override;
  void DoDataExchange(CDataExchange* dx) override;
  bool OnInitDialog() override;
  bool OnApply() override;

 private:
  ParamFields fields_;
};

// Keeps a reference to the caller's store, which must outlive the dialog. It is not a page and has
// its own Apply button and change tracking.
class CZRPCIAdvancedDialog : public CDialog {
 public:
  explicit CZRPCIAdvancedDialog(CBoardParameters& store, QWidget* parent = nullptr);

 protected:
  void CreateControls(QDialog& window) override;
  void DoDataExchange(CDataExchange* dx) override;
  bool OnInitDialog() override;
  void OnOK() override;

 private:
  // Validates, then writes this board's group; false if either step fails.
  bool Save();
  // To be called after each change, including those made from code.
  void Changed();
  CBoardParameters& store_;
  ParamFields fields_;
};

}  // namespace kl::applet::pci
