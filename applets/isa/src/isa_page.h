// What every page of the ISA sheet shares: the sheet's images, and the end
// of an Apply that wrote its values.
#pragma once

#include "kldspcpl/dsp_property_sheet.h"
#include "ui/property_sheet.h"

namespace kl::applet::isa {

inline constexpr unsigned IDC_USE_DEFAULTS = 1062;
inline constexpr const char* kSaveFailedText = "Save of Parameter Structure Failed!";
inline constexpr const char* kUpdateFailedText = "Unable to update data fields";

class CIsaPage : public CPropertyPage {
 public:
  CIsaPage(unsigned templateId, const char* caption, const char* className, CDSPPropertySheet& sheet)
      : CPropertyPage(templateId, caption), sheet_(sheet), className_(className) {}

 protected:
  // A successful write clears the modified state and runs the framework's
  // apply; a failed one is shown and keeps the page modified.
  bool Applied(bool written);
  // An error box captioned "<page class>::<function>()".
  void ErrorBox(const char* text, const char* function) const;

  CDSPPropertySheet& sheet_;
  const char* className_;
};

}  // namespace kl::applet::isa
