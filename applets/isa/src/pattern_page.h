// The Pattern page: the call-progress tone patterns, one record at a time.
#pragma once

#include "isa_page.h"
#include "kldsp/kldsp_tone_records.h"

namespace kl::applet::isa {

class CPatternPage : public CIsaPage {
 public:
  explicit CPatternPage(IsaParameters& parameters);
  int shownIndex() const { return index_; }

 protected:
  void CreateControls(QDialog& window) override;
  void DoDataExchange(CDataExchange* dx) override;
  bool OnInitDialog() override;
  bool OnApply() override;

 private:
  void ShowRecord(int index);
  // The shown record's controls into the image; false (with its message)
  // when they cannot be taken.
  bool StoreRecord();
  void UseDefaults();

  int index_ = 0;
  TONE_PARAMS shown_{};
};

}  // namespace kl::applet::isa
