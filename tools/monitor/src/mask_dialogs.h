// The dialogs that set a channel's line event, monitor and termination
// masks and its digit detection mode.
#pragma once

#include <QString>

#include <cstdint>
#include <span>

#include "mask_boxes.h"
#include "ui/dialog.h"

class ChannelRows;

// A column of check boxes, one per bit of a 16-bit mask. The last mask of its
// kind set (one for all channels) is kept where lastMask refers.
class CMaskDlg : public CDialog {
 public:
  CMaskDlg(unsigned templateId, const QString& caption, std::span<const MaskBox> boxes, ChannelRows& rows,
           uint16_t& lastMask, QWidget* parent);

  uint16_t m_mask = 0;

 protected:
  void CreateControls(QDialog& window) override;
  bool OnInitDialog() override;
  uint16_t MaskFromBoxes(uint16_t base) const { return uint16_t(::MaskFromBoxes(*this, boxes_, base)); }

  ChannelRows& rows_;
  uint16_t& lastMask_;

 private:
  QString caption_;
  std::span<const MaskBox> boxes_;
};

class CLineEventDlg : public CMaskDlg {
 public:
  CLineEventDlg(ChannelRows& rows, uint16_t& lastMask, QWidget* parent = nullptr);
  int m_ringCount = 1;

 protected:
  bool OnInitDialog() override;
  void OnOK() override;
};

class CMonitorEventDlg : public CMaskDlg {
 public:
  CMonitorEventDlg(ChannelRows& rows, uint16_t& lastMask, QWidget* parent = nullptr);

 protected:
  bool OnInitDialog() override;
  void OnOK() override;
};

class CTermEventDlg : public CMaskDlg {
 public:
  CTermEventDlg(ChannelRows& rows, uint16_t& lastMask, QWidget* parent = nullptr);

 protected:
  bool OnInitDialog() override;
  void OnOK() override;
};

class CDetectionModeDlg : public CDialog {
 public:
  explicit CDetectionModeDlg(ChannelRows& rows, QWidget* parent = nullptr);

  uint16_t m_detectionMode = 0;
  QString m_modeText;

 protected:
  void CreateControls(QDialog& window) override;
  bool OnInitDialog() override;
  void DoDataExchange(CDataExchange* dx) override;
  void OnOK() override;

 private:
  ChannelRows& rows_;
};
