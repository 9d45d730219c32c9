// The switching dialogs: joins and listen points with their connection
// lists, bus timeslot routes, the port route composer, and conference
// groups with their status.
#pragma once

#include <QString>

#include <array>
#include <cstdint>

#include "report_list.h"
#include "ui/dialog.h"

class CChanscopeApp;

// Kinds of connection records.
enum : int32_t { kJoinKind = 505, kPointKind = 504 };

// Join (full duplex, dialog 125) and SetPoint (one way, dialog 126) share
// one form: two channel fields, a status line, Apply that stays open.
class CConnectDlg : public CDialog {
 public:
  CConnectDlg(CChanscopeApp& app, int32_t kind, QWidget* parent);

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

  CChanscopeApp& app_;
  int32_t kind_;
};

class CJoinDlg : public CConnectDlg {
 public:
  explicit CJoinDlg(CChanscopeApp& app, QWidget* parent = nullptr) : CConnectDlg(app, kJoinKind, parent) {}
};

class CSetPointDlg : public CConnectDlg {
 public:
  explicit CSetPointDlg(CChanscopeApp& app, QWidget* parent = nullptr) : CConnectDlg(app, kPointKind, parent) {}
};

// The joins or the listen points, each removable (dialog 132).
class CConnectionListDlg : public CDialog {
 public:
  explicit CConnectionListDlg(CChanscopeApp& app, QWidget* parent = nullptr);
  void SetMode(int32_t kind) { kind_ = kind; }

 protected:
  void CreateControls(QDialog& window) override;
  bool OnInitDialog() override;

 private:
  void FillRows();
  void Remove();

  CChanscopeApp& app_;
  int32_t kind_ = kJoinKind;
  CReportList list_;
};

// A channel's route to a bus timeslot: set (0), reset (1) or switch (2) (dialog 127).
class CMvipRouteDlg : public CDialog {
 public:
  explicit CMvipRouteDlg(CChanscopeApp& app, QWidget* parent = nullptr);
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
  CChanscopeApp& app_;
};

// Composes a route between two ports and shows the codes it carries (dialog 146).
class CPortRouteDlg : public CDialog {
 public:
  explicit CPortRouteDlg(QWidget* parent = nullptr);

  // The kept choices as list positions, -1 for none: source and
  // destination port, mode, direction.
  std::array<int, 4> m_choices{0, 0, 0, 0};
  int m_sourceIndex = 1;
  int m_destinationIndex = 2;

 protected:
  void CreateControls(QDialog& window) override;
  void DoDataExchange(CDataExchange* dx) override;
  void OnOK() override;

 private:
  void ShowChoices();
};

// Conference groups: open, close, hold, unhold, reset, enter, leave (dialog 140).
class CGroupDlg : public CDialog {
 public:
  explicit CGroupDlg(CChanscopeApp& app, QWidget* parent = nullptr);

 protected:
  void CreateControls(QDialog& window) override;
  bool OnInitDialog() override;

 private:
  // The group of the selected line; false with no line selected.
  bool SelectedGroup(int32_t& group) const;
  int SelectedChannel() const;
  void SetStatus(const QString& text);
  void ShowChannel(int channel);
  void ForgetMembers(int32_t group);
  void OpenGroup();
  void CloseGroup();
  void HoldGroup();
  void UnholdGroup();
  void ResetGroup();
  void EnterGroup();
  void LeaveGroup();
  void GroupStatus();

  CChanscopeApp& app_;
};

// One group's counts, state and members (dialog 141).
class CGroupStatusDlg : public CDialog {
 public:
  explicit CGroupStatusDlg(CChanscopeApp& app, QWidget* parent = nullptr);
  void SetGroup(int32_t group) { group_ = group; }

 protected:
  void CreateControls(QDialog& window) override;
  bool OnInitDialog() override;

 private:
  CChanscopeApp& app_;
  int32_t group_ = 0;
  CReportList list_;
};

// The name of a group direction ("DIR_TALK", ...), empty for an unnamed one.
QString GroupDirectionName(int32_t direction);
