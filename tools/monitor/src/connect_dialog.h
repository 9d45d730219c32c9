// Join (full duplex, dialog 125) and SetPoint (one way, dialog 126): one form of
// two channel fields, a status line and Apply, which stays open.
#pragma once

#include <QString>

#include <cstdint>
#include <vector>

#include "channel_state.h"
#include "ui/dialog.h"

class ChannelRows;

class CConnectDlg : public CDialog {
 public:
  // The joins and listen points made are kept in joins.
  CConnectDlg(ChannelRows& rows, std::vector<JoinRecord>& joins, int32_t kind, QWidget* parent);

  int m_first = 0;
  int m_second = 0;
  QString m_status;

 protected:
  void CreateControls(QDialog& window) override;
  bool OnInitDialog() override;
  void DoDataExchange(CDataExchange* dx) override;
  void OnOK() override;

 private:
  // The message that refuses the pair, empty when it may be connected.
  QString Refusal() const;
  void Connect();

  ChannelRows& rows_;
  std::vector<JoinRecord>& joins_;
  int32_t kind_;
};

class CJoinDlg : public CConnectDlg {
 public:
  CJoinDlg(ChannelRows& rows, std::vector<JoinRecord>& joins, QWidget* parent = nullptr)
      : CConnectDlg(rows, joins, kJoinKind, parent) {}
};

class CSetPointDlg : public CConnectDlg {
 public:
  CSetPointDlg(ChannelRows& rows, std::vector<JoinRecord>& joins, QWidget* parent = nullptr)
      : CConnectDlg(rows, joins, kPointKind, parent) {}
};
