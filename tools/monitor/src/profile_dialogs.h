// Profiling a recorded call-progress tone: the choice of recording and
// reading, and the measured tone record, written into the running driver
// type's tone table.
#pragma once

#include <QString>

#include <array>
#include <functional>

#include "analyzer/tone_records.h"
#include "ui/dialog.h"

class CProfileVoxDlg : public CDialog {
 public:
  // The bus type: 0 PCI, 1 ISA.
  explicit CProfileVoxDlg(int busType, QWidget* parent = nullptr);

  QString m_fileName;
  int m_toneSlot = 0;  // 0 dial, 1 ringback, 2 busy, 3 hang-up

 protected:
  void CreateControls(QDialog& window) override;
  bool OnInitDialog() override;
  void DoDataExchange(CDataExchange* dx) override;

 private:
  void Browse();
  void ProfileFile();

  int busType_;
};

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
  void ReportWrite(bool written, int signalName, int toneIndex,
                   const std::function<bool(const struct ToneTableKey&)>& holds);

  int busType_;
  QString fileName_;
  int slot_;
  REG_CPMTONE pciRecord_{};
  TONE_PARAMS isaRecord_{};
};
