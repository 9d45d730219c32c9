// The setup of the numbers and channels, for the automatic and for the
// manual mode: the form that the wizard page and the modal dialog share.
#pragma once

#include "ui/dialog.h"

class BoardState;
struct SettingsBook;

// The controls of one mode's setup and the settings they hold.
class SetupForm {
 public:
  enum : unsigned {
    IDC_PREFIX1 = 1001,
    IDC_PHONE1 = 1002,
    IDC_PREFIX2 = 1003,
    IDC_PHONE2 = 1004,
    IDC_MY_PREFIX = 1005,
    IDC_MY_PHONE = 1006,
    IDC_NETWORK1 = 1044,
    IDC_NETWORK2 = 1045,
    IDC_CHANNEL = 1049,
    IDC_CPM1_CHANNEL = 1070,
    IDC_CPM2_CHANNEL = 1071,
    IDC_CHANNEL_SPIN = 1085,
    IDC_CPM1_SPIN = 1086,
    IDC_CPM2_SPIN = 1087,
    IDC_EXTERNAL_PHONE = 1165,
  };
  // What a form copies into the test settings when it stores.
  enum class TestCopy { None, Dialing, DialingAndSet1 };

  SetupForm(SettingsBook& book, const BoardState& board, bool automatic)
      : book_(book), board_(board), automatic_(automatic) {}
  void Create(QDialog& window);
  // The channel spins' ranges.
  void Init(CWnd& window);
  // Stored channels outside 1..channel count are replaced, in memory too.
  void Show();
  void Exchange(CDataExchange* dx);
  // Writes the "Setup" section, after copying what the form gives the tests.
  void Store(TestCopy copy);

 private:
  SettingsBook& book_;
  const BoardState& board_;
  bool automatic_;
};
