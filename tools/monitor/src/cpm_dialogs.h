// The dialog of the call-progress tone records loaded in the current
// channel's tone detector, and the dialog of the phone-side tone
// definitions the boards play to station sets.
#pragma once

#include <QString>

#include "kldspdll/kldspdll.h"
#include "register_form.h"

class ChannelRows;
class StationTones;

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

class CToneParamsDlg : public CRegisterForm {
 public:
  explicit CToneParamsDlg(StationTones& tones, QWidget* parent = nullptr);

  int m_toneSel = 0;  // tone id m_toneSel + 2

 protected:
  void CreateControls(QDialog& window) override;
  bool OnInitDialog() override;
  void DoDataExchange(CDataExchange* dx) override;
  void OnOK() override;

 private:
  void FillToneList();
  void ShowTone();

  StationTones& tones_;
};
