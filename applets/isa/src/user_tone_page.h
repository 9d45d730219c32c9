// The User Tone page: the three user tones of USRTONE_PARAMS, one at a
// time, in an image of the page's own.
#pragma once

#include "applets/parameter_images.h"
#include "isa_page.h"

namespace kl::applet::isa {

class CUsrTonePatternPage : public CIsaPage {
 public:
  explicit CUsrTonePatternPage(CDSPPropertySheet& sheet);
  const UserTones& tones() const { return tones_; }

 protected:
  void CreateControls(QDialog& window) override;
  void DoDataExchange(CDataExchange* dx) override;
  bool OnInitDialog() override;
  bool OnApply() override;

 private:
  void ShowRecord(int record);
  bool StoreRecord();
  void EventTypeChanged();
  void UseDefaults();
  bool WriteTones();

  UserTones tones_{};
  int record_ = 0;
  int toneId_ = 0, eventType_ = 0, eventMask_ = 0;
  uint16_t words_[16] = {};  // cycles, three frequencies, twelve cadence limits
};

}  // namespace kl::applet::isa
