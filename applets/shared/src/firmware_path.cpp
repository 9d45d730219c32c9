/*
 * Lets the user pick a firmware file, checks the path's length and puts it in the page's field,
 * which is then widened to fit.
 */
#include "applets/firmware_path.h"

#include <QFileInfo>

#include "applets/parameter_images.h"
#include "ui/ui_services.h"

namespace kl::applet {

bool BrowseFirmwarePath(CWnd& page, unsigned pathId) {
  QString chosen = UiServices::Current().GetOpenFileName(page.GetSafeHwnd(), {}, page.GetDlgItemText(pathId),
                                                         "KL DSP Firmware (*.out)");
  if (chosen.isEmpty()) return false;
  // Only the file name counts, so "v1.2/fw" becomes "v1.2/fw.out" while "fw.bin" stays. The length
  // is tested after this: 251 characters plus ".out" just fit, 252 do not.
  if (QFileInfo(chosen).suffix().isEmpty()) chosen += ".out";
  if (chosen.size() > kMaxFirmwarePathChars) {  // the edit would cut it
    AfxMessageBox(QString("Please enter no more than %1 characters.").arg(kMaxFirmwarePathChars),
                  MB_OK | MB_ICONEXCLAMATION);
    return false;
  }
  page.SetDlgItemText(pathId, chosen);
  FitFirmwarePathField(page, pathId);
  return true;
}

void FitFirmwarePathField(CWnd& page, unsigned pathId) {
  FitFieldToText(page.GetDlgItem(pathId), kFirmwarePathFieldWidth);
}

}  // namespace kl::applet
