// The dialogs that read a register set of the current channel when they
// open and write it back on OK: the activity detector, DTMF generation and
// detection, the line interface, the codec, and the play volume or record
// gain alone.
#pragma once

#include <QString>

#include "kldspdll/kldspdll.h"
#include "register_form.h"

class ChannelRows;

class CActdDlg : public CRegisterForm {
 public:
  explicit CActdDlg(ChannelRows& rows, QWidget* parent = nullptr);
  KL_ACTD_REGS m_regs{};

 protected:
  bool OnInitDialog() override;
  void OnOK() override;

 private:
  ChannelRows& rows_;
};

// The generator's four words and the detection mode, as the form shows them.
struct DtmfSettings {
  uint16_t words[4];
  uint16_t trigger;
};

class CDtmfDlg : public CRegisterForm {
 public:
  explicit CDtmfDlg(ChannelRows& rows, QWidget* parent = nullptr);
  DtmfSettings m_settings{};

 protected:
  bool OnInitDialog() override;
  void OnOK() override;

 private:
  ChannelRows& rows_;
};

class CPstnDlg : public CRegisterForm {
 public:
  explicit CPstnDlg(ChannelRows& rows, QWidget* parent = nullptr);
  KL_PSTN_REGS m_regs{};

 protected:
  bool OnInitDialog() override;
  void OnOK() override;

 private:
  ChannelRows& rows_;
};

class CPxdDlg : public CRegisterForm {
 public:
  explicit CPxdDlg(ChannelRows& rows, QWidget* parent = nullptr);
  KL_PXD_REGS m_regs{};
  int m_formatIndex = -1;  // list position: 0 "ULaw" (1), 1 "ALaw" (2)
  int m_echoCancel = 0;
  int m_echoTraining = 0;

 protected:
  void CreateControls(QDialog& window) override;
  bool OnInitDialog() override;
  void DoDataExchange(CDataExchange* dx) override;
  void OnOK() override;

 private:
  ChannelRows& rows_;
  bool readValid_ = false;  // the codec's registers were read and shown
};

class CVolumeGainDlg : public CDialog {
 public:
  explicit CVolumeGainDlg(ChannelRows& rows, QWidget* parent = nullptr);
  int m_mode = 500;  // 500 volume, 501 gain
  int m_value = 0;   // dB
  QString m_description;

 protected:
  void CreateControls(QDialog& window) override;
  bool OnInitDialog() override;
  void DoDataExchange(CDataExchange* dx) override;
  void OnOK() override;

 private:
  ChannelRows& rows_;
};
