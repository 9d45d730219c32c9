// The Advanced dialog: the recording limits, the user tone's recording
// steps and its record options, taken over on OK only.
#pragma once

#include "ui/dialog.h"

struct SettingsBook;

class CAdvancedDlg : public CDialog {
 public:
  CAdvancedDlg(SettingsBook& book, QWidget* parent);

  enum : unsigned {
    IDC_MAX_DIAL = 1002,
    IDC_MAX_RINGBACK = 1008,
    IDC_MAX_BUSY = 1010,
    IDC_MAX_HANGUP = 1012,
    IDC_MAX_HOOK = 1015,
    IDC_DEFAULTS = 1095,
    IDC_STEP_DIAL = 1119,
    IDC_STEP_OFFHOOK = 1133,
    IDC_STEP_DELAY = 1135,
    IDC_STEP_RECORDING = 1136,
    IDC_PHONE = 1137,
    IDC_DELAY_MS = 1138,
    IDC_RECORD_MS = 1139,
    IDC_EVENT_LOOP_OFF = 1141,
    IDC_EVENT_DIGIT = 1142,
    IDC_EVENT_RINGBACK = 1143,
    IDC_EVENT_BUSY = 1144,
    IDC_EVENT_FAX = 1145,
    IDC_EVENT = 1146,
    IDC_EVENT_MASK = 1147,
    IDC_DIGIT = 1148,
    IDC_DIGIT_LABEL = 1150,
    IDC_TONE_ID = 1155,
    IDC_CYCLES = 1156,
    IDC_INDEX = 1157,
  };
  // The user tone's cycles are kept in a 16-bit word.
  static constexpr int kMaxCycles = 65535;

 protected:
  void CreateControls(QDialog& window) override;
  bool OnInitDialog() override;
  void DoDataExchange(CDataExchange* dx) override;
  void OnOK() override;

 private:
  void EnableDigit();

  // What the dialog edits, taken over on OK only.
  struct Values {
    int maxDial, maxRingback, maxBusy, maxHangup, maxHook;
    int stepOffhook, stepDial, stepDelay, stepRecording;
    int delayMs, recordMs;
    int eventMask, event, digit;  // digit: its place in the list
    int toneId, cycles, index;
  };
  SettingsBook& book_;
  Values v_{};
};
