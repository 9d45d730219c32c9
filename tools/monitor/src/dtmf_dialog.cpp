/*
 * Edits the DTMF generation registers and the detection mode as one record of five words.
 * OnInitDialog gathers both driver reads into m_settings for the form, and OnOK takes the form's
 * values back and splits them into two driver writes.
 */
#include "dtmf_dialog.h"

#include <QString>

#include <cstddef>
#include <cstring>

#include "channel_rows.h"
#include "kldspdll/kldspdll.h"
#include "ui/ui_services.h"

namespace {

constexpr const char* kGeneration = "DTMF Generation";
// The offsets count bytes in DtmfSettings: High Gain at 6 is words[3], and trigger follows the
// four words.
const RegisterField kDtmfFields[] = {
    WordField(1025, "Width", nullptr, offsetof(DtmfSettings, words) + 0, kGeneration),
    WordField(1116, "Gap", "ms", offsetof(DtmfSettings, words) + 2, kGeneration),
    WordField(1117, "Low Gain", nullptr, offsetof(DtmfSettings, words) + 4, kGeneration),
    WordField(1118, "High Gain", nullptr, offsetof(DtmfSettings, words) + 6, kGeneration),
    WordField(1120, "Trigger", nullptr, offsetof(DtmfSettings, trigger), "DTMF/MF Detection"),
};

}  // namespace

CDtmfDlg::CDtmfDlg(ChannelRows& rows, QWidget* parent)
    : CRegisterForm(131, "DTMF ", kDtmfFields, parent), rows_(rows) {}

bool CDtmfDlg::OnInitDialog() {
  const int channel = rows_.CurrentChannel();
  KL_GEN_REGS gen{};
  KLGetGenRegs(channel, 0, &gen);
  // The registers are copied as raw memory both here and in OnOK, so the two layouts must stay the
  // same size.
  static_assert(sizeof gen == sizeof m_settings.words);
  std::memcpy(m_settings.words, &gen, sizeof gen);
  uint16_t mode = 0;
  if (const uint32_t result = KLGetDetectionMode(channel, &mode)) {
    AfxMessageBox(QString("KLGetDetectionMode() fails with 0x%1").arg(result, 0, 16));
  } else {
    m_settings.trigger = mode;
    ShowRecord(&m_settings);
  }
  return CRegisterForm::OnInitDialog();
}

void CDtmfDlg::OnOK() {
  if (!UpdateData(true)) return;
  TakeRecord(&m_settings);
  const int channel = rows_.CurrentChannel();
  KL_GEN_REGS gen{};
  std::memcpy(&gen, m_settings.words, sizeof gen);
  KLSetGenRegs(channel, 0, &gen);
  if (const uint32_t result = KLSetDetectionMode(channel, m_settings.trigger)) {
    AfxMessageBox(QString("KLSetDetectionMode() fails 0x%1").arg(result, 0, 16));
    // The dialog stays open for another try; the generation registers have already been written by
    // then.
    return;
  }
  EndDialog(IDOK);
}
