// The form of the mask dialogs: a column of check boxes, one per bit of a
// 16-bit mask. The last mask of its kind set (one for all channels) is kept
// where lastMask refers.
#pragma once

#include <QString>

#include <cstdint>
#include <span>

#include "mask_boxes.h"
#include "ui/dialog.h"

class ChannelRows;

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
