// The dialogs that set a channel's line event, monitor and termination
// masks and its digit detection mode.
#pragma once

#include <QString>

#include <cstdint>
#include <span>

#include "mask_boxes.h"
#include "ui/dialog.h"

class CChanscopeApp;

// A column of check boxes, one per bit of a 16-bit mask.
class CMaskDlg : public CDialog {
 public:
  CMaskDlg(unsigned templateId, const QString& caption, std::span<const MaskBox> boxes, CChanscopeApp& app,
           QWidget* parent);

  uint16_t m_mask = 0;

 protected:
  void CreateControls(QDialog& window) override;
  bool OnInitDialog() override;
  uint16_t MaskFromBoxes(uint16_t base) const { return uint16_t(::MaskFromBoxes(*this, boxes_, base)); }

  CChanscopeApp& app_;

 private:
  QString caption_;
  std::span<const MaskBox> boxes_;
};

class CLineEventDlg : public CMaskDlg {
 public:
  explicit CLineEventDlg(CChanscopeApp& app, QWidget* parent = nullptr);
  int m_ringCount = 1;

 protected:
  bool OnInitDialog() override;
  void OnOK() override;
};

class CMonitorEventDlg : public CMaskDlg {
 public:
  explicit CMonitorEventDlg(CChanscopeApp& app, QWidget* parent = nullptr);

 protected:
  bool OnInitDialog() override;
  void OnOK() override;
};

class CTermEventDlg : public CMaskDlg {
 public:
  explicit CTermEventDlg(CChanscopeApp& app, QWidget* parent = nullptr);

 protected:
  bool OnInitDialog() override;
  void OnOK() override;
};

class CDetectionModeDlg : public CDialog {
 public:
  explicit CDetectionModeDlg(CChanscopeApp& app, QWidget* parent = nullptr);

  uint16_t m_detectionMode = 0;
  QString m_modeText;

 protected:
  void CreateControls(QDialog& window) override;
  bool OnInitDialog() override;
  void DoDataExchange(CDataExchange* dx) override;
  void OnOK() override;

 private:
  CChanscopeApp& app_;
};
