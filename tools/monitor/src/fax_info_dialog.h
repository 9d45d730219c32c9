// The current channel's fax information: pages, direction, coding,
// resolution, page size and phone number, read when the dialog opens and
// set on OK (dialog 114).
#pragma once

#include <QString>

#include <cstdint>

#include "kldspdll/klfax.h"
#include "ui/dialog.h"

class ChannelRows;

class CFaxInfoDlg : public CDialog {
 public:
  // The channel's information as last read or set, kept where info refers.
  CFaxInfoDlg(ChannelRows& rows, KLFAX_INFO& info, QWidget* parent = nullptr);

  uint16_t m_channel = 0, m_pages = 0, m_txRx = 0, m_coding = 0, m_inOut = 0, m_autoManual = 0, m_resolution = 0,
           m_length = 0, m_width = 0;
  QString m_phoneNumber;

 protected:
  void CreateControls(QDialog& window) override;
  bool OnInitDialog() override;
  void DoDataExchange(CDataExchange* dx) override;
  void OnOK() override;

 private:
  ChannelRows& rows_;
  KLFAX_INFO& info_;
};
