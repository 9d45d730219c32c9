// The tone record measured from a recording, written into the running
// driver type's tone table (dialog 151).
#pragma once

#include <QString>

#include <array>
#include <functional>

#include "kldsp/kldsp_tone_records.h"
#include "ui/dialog.h"

struct ToneTableKey;

class CToneRegistryDlg : public CDialog {
 public:
  CToneRegistryDlg(int busType, const QString& fileName, int slot, QWidget* parent = nullptr);

  // The values the edits show, in the order of the dialog's field table.
  static constexpr int kFieldCount = 19;
  std::array<int, kFieldCount> m_values{};
  QString m_toneIndexText;
  QString m_signalNameText;

 protected:
  void CreateControls(QDialog& window) override;
  bool OnInitDialog() override;
  void DoDataExchange(CDataExchange* dx) override;
  void OnOK() override { EndDialog(IDOK); }

 private:
  bool IsIsa() const;
  // Measures the recording; true when a record came of it.
  bool ProfileRecording();
  void Write();
  // Tells what the write put into which table, and where it failed.
  void ReportWrite(bool written, int signalName, int toneIndex, const std::function<bool(const ToneTableKey&)>& holds);

  int busType_;
  QString fileName_;
  int slot_;
  REG_CPMTONE pciRecord_{};
  TONE_PARAMS isaRecord_{};
};
