// The call options: the sets and tones to record and the automatic mode,
// with the button that opens the Advanced dialog; the form that the wizard
// page and the modal dialog share.
#pragma once

#include "ui/dialog.h"

struct SettingsBook;

class CallForm {
 public:
  enum : unsigned {
    IDC_SET1 = 1047,
    IDC_SET2 = 1048,
    IDC_AUTO = 1069,
    IDC_ADVANCED = 1084,
  };
  // The tone boxes of each set: Dial, Ringback, Busy, Hangup, User.
  static constexpr unsigned kToneBoxes[2][5] = {{1008, 1010, 1009, 1011, 1012}, {1013, 1014, 1015, 1016, 1017}};

  explicit CallForm(SettingsBook& book) : book_(book) {}
  void Create(QDialog& window, CWnd& owner);
  void Exchange(CDataExchange* dx);
  // An unchecked set's tone boxes are disabled.
  void EnableTones(CWnd& owner);
  // Writes the thirteen values of the "Call" section.
  void Store();

 private:
  SettingsBook& book_;
};
