// A channel's route to a bus timeslot: set (0), reset (1) or switch (2) (dialog 127).
#pragma once

#include <QString>

#include "ui/dialog.h"

class ChannelRows;

class CMvipRouteDlg : public CDialog {
 public:
  explicit CMvipRouteDlg(ChannelRows& rows, QWidget* parent = nullptr);
  void SetMode(int mode) { m_mode = mode; }

  int m_mode = 0;
  int m_channel = 0;
  int m_timeslot = 0;
  int m_direction = 0;  // list position: 0 "TALK", 1 "LISTEN"
  QString m_status;

 protected:
  void CreateControls(QDialog& window) override;
  bool OnInitDialog() override;
  void DoDataExchange(CDataExchange* dx) override;
  void OnOK() override;

 private:
  ChannelRows& rows_;
};
