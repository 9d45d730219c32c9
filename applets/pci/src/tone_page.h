// The Tone page: the fifteen call-progress tones (indexes 0..14) and the
// three user tones (15..17), one at a time.
#pragma once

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
  int toneId_ = 0, eventType_ = 0, eventMask_ = 0;
  uint16_t words_[16] = {};  // cycles, three frequencies, twelve cadence limits
};

}  // namespace kl::applet::pci
