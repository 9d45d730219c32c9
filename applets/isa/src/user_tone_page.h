// The User Tone page: the three user tones of USRTONE_PARAMS, one at a
// time, in an image of the page's own.
#pragma once

#include "applets/parameter_images.h"
#include "applets/tone_record_controls.h"
#include "isa_page.h"

namespace kl::applet::isa {

class CUsrTonePatternPage : public CIsaPage {
 public:
  explicit CUsrTonePatternPage(IsaParameters& parameters);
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
  UserToneFields shown_;
};

}  // namespace kl::applet::isa
