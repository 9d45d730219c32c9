// The dialog that shows the system's versions and channel counts and, for
// a board chosen from its list, the board's serial number, OEM text,
// resources and features.
#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <span>

#include "kldspdll/kldspdll.h"
#include "ui/dialog.h"

// Sixteen hexadecimal digits of a board's eight serial bytes, first byte
// first, without the trailing 0xFF bytes of an unprogrammed serial number.
QString SerialNumberText(std::span<const uint8_t, 8> serial);
// One line for each feature bit of a board description.
QStringList FeatureLines(const KL_BOARD_INFO& info);

class CBoardInfoDlg : public CDialog {
 public:
  // The bus type: 0 PCI, 1 ISA.
  explicit CBoardInfoDlg(int busType, QWidget* parent = nullptr);

  QString m_systemText;
  int m_boardIndex = -1;
  QString m_boardText;
  int m_voiceChannels = 0, m_audioChannels = 0, m_boardCount = 0;
  QString m_serial, m_oemText, m_irqText, m_baseText;

 protected:
  void CreateControls(QDialog& window) override;
  bool OnInitDialog() override;
  void DoDataExchange(CDataExchange* dx) override;

 private:
  void ShowBoard(int board);

  int busType_;
};
