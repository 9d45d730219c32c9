// The data files: the directory (with its picker), the five file names of
// each set shown one set at a time, and the profile's name; the form that
// the wizard page and the modal dialog share.
#pragma once

#include <QString>

#include <array>

#include "profiler_settings.h"
#include "ui/dialog.h"

struct SettingsBook;

class FilesForm {
 public:
  enum : unsigned {
    IDC_DIAL_FILE = 1002,
    IDC_SET1 = 1007,
    IDC_RINGBACK_FILE = 1008,
    IDC_BUSY_FILE = 1010,
    IDC_HANGUP_FILE = 1012,
    IDC_USER_FILE = 1014,
    IDC_PROFILE = 1016,
    IDC_SET2 = 1018,
    IDC_BROWSE = 1019,
    IDC_DIRECTORY = 1096,
  };

  explicit FilesForm(SettingsBook& book) : book_(book) {}
  void Create(QDialog& window, CWnd& owner);
  // Set 1's names shown.
  void Show(CWnd& owner);
  void Exchange(CDataExchange* dx);
  // Writes "Directory", the ten file names and "Profile".
  void Store();

 private:
  void ShowSet(CWnd& owner, int set);
  void KeepShownSet(CWnd& owner);
  void Browse(CWnd& owner);

  SettingsBook& book_;
  int shown_ = 0;
  std::array<std::array<QString, kTonesPerSet>, kCpmSets> names_{};
};
