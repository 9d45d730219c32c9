// The call-progress tone records loaded in the current channel's tone
// detector, one index at a time, with Apply and the resets to zero and to
// the defaults (dialog 134).
#pragma once

#include <QString>

#include <cstdint>

#include "kldspdll/kldspdll.h"
#include "register_form.h"

class ChannelRows;

class CCpmTableDlg : public CRegisterForm {
 public:
  explicit CCpmTableDlg(ChannelRows& rows, QWidget* parent = nullptr);

  int m_mode = 0;
  QString m_caption = "CPM Tone Table";
  QString m_nameLabel = "Signal Name";
  int m_index = 0;
  int m_nameIndex = -1;  // position in the signal-name list, -1 for a code it lacks
  REG_CPMTONE m_record{};
  QString m_freqText[3];
  QString m_typeText = "CPM_TONE";

 protected:
  void CreateControls(QDialog& window) override;
  bool OnInitDialog() override;
  void DoDataExchange(CDataExchange* dx) override;
  // Apply: the record goes to the detector and the dialog stays open.
  void OnOK() override;

 private:
  void ReadRecord();
  void TypeFromName();
  void Reset(int32_t builtIn);

  ChannelRows& rows_;
  uint16_t freqs_[3] = {};
};
