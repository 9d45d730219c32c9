/*
 * Holds the shared end of an Apply, which reports a failed write or clears the modified mark, and
 * the error box that names page class and function.
 */
#include "isa_page.h"

#include <string>

#include "win32/msgbox.h"

namespace kl::applet::isa {

bool CIsaPage::Applied(bool written) {
  if (!written) {
    ErrorBox(kSaveFailedText, "OnApply");
    return false;
  }
  SetModified(false);
  return CPropertyPage::OnApply();
}

void CIsaPage::ErrorBox(const char* text, const char* function) const {
  const std::string caption = std::string(className_) + "::" + function + "()";
  MessageBoxA(nullptr, text, caption.c_str(), MB_OK | MB_ICONERROR);
}

}  // namespace kl::applet::isa
