// The Hardware page: the interrupt, the channel records and, one board slot
// at a time, each slot's base port and flags with the board's facts.
#pragma once

#include "isa_page.h"

class CSpinButtonCtrl;

namespace kl::applet::isa {

class CPropPageHardware : public CIsaPage {
 public:
  explicit CPropPageHardware(IsaParameters& parameters);
  int shownSlot() const { return slot_; }

 protected:
  void CreateControls(QDialog& window) override;
  void DoDataExchange(CDataExchange* dx) override;
  bool OnInitDialog() override;
  bool OnApply() override;

 private:
  void ShowHead();
  void ShowSlot(int slot);
  // The shown slot's controls into the image; false (with its message) when
  // they cannot be taken.
  bool StoreSlot();
  void EnabledChanged();
  void UseDefaults();

  int irqIndex_ = 0;
  uint32_t channels_ = 0, bufferSize_ = 0, queueSize_ = 0;
  int slot_ = 0;
  int boardNumber_ = 0;
  uint16_t hardwareFlag_ = 0;
};

}  // namespace kl::applet::isa
