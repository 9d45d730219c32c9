// The Tone page: the fifteen call-progress tones (indexes 0..14) and the
// three user tones (15..17), one at a time.
#pragma once

#include "applets/tone_record_controls.h"
#include "pci_page.h"

namespace kl::applet::pci {

class CZRPCITonePage : public CPciPage {
 public:
  explicit CZRPCITonePage(CBoardParameters& store);

 protected:
  void CreateControls(QDialog& window) override;
  void DoDataExchange(CDataExchange* dx) override;
  bool OnInitDialog() override;
  bool OnApply() override;

 private:
  void ShowIndex(int index);
  void SignalChanged();
  void EventTypeChanged();
  bool StoreShown();

  int index_ = 0;
  UserToneFields shown_;
};

}  // namespace kl::applet::pci
