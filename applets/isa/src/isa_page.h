// What every page of the ISA sheet shares: the parameter images it edits (the
// sheet's), and the end of an Apply that wrote its values.
#pragma once

#include "kldspcpl/isa_parameters.h"
#include "ui/property_sheet.h"

namespace kl::applet::isa {

inline constexpr unsigned IDC_USE_DEFAULTS = 1062;
inline constexpr const char* kSaveFailedText = "Save of Parameter Structure Failed!";
inline constexpr const char* kUpdateFailedText = "Unable to update data fields";

class CIsaPage : public CPropertyPage {
 public:
  CIsaPage(unsigned templateId, const char* caption, const char* className, IsaParameters& parameters)
      : CPropertyPage(templateId, caption), parameters_(parameters), className_(className) {}

 protected:
  // A successful write clears the modified state and runs the framework's
  // apply; a failed one is shown and keeps the page modified.
  bool Applied(bool written);
  // An error box captioned "<page class>::<function>()".
  void ErrorBox(const char* text, const char* function) const;

  IsaParameters& parameters_;
  const char* className_;
};

}  // namespace kl::applet::isa
