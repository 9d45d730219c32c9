/*
 * Edits the directory, the profile name and two sets of file names, showing one set at a time in
 * the same five edits. names_ is a working copy of both sets, and shown_ tells which of them the
 * edits hold. Switching sets moves texts only between the edits and the copy; Exchange, when
 * saving, puts the copy into the settings, and Store then writes those out under the book's
 * profile.
 */
#include "files_form.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "page_controls.h"
#include "settings_book.h"
#include "ui/ui_services.h"

namespace {

// Indexed by tone in the same order as kNameLabels and the inner index of names_: index 1 is
// ringback in all three, so a change of order must be made everywhere.
const unsigned kNameEdits[kTonesPerSet] = {FilesForm::IDC_DIAL_FILE, FilesForm::IDC_RINGBACK_FILE,
                                           FilesForm::IDC_BUSY_FILE, FilesForm::IDC_HANGUP_FILE,
                                           FilesForm::IDC_USER_FILE};
const char* const kNameLabels[kTonesPerSet] = {"Dial:", "Ringback:", "Busy:", "Hangup:", "User:"};
constexpr int kFolderCharacters = 48;

}  // namespace

void FilesForm::Create(QDialog& w, CWnd& owner) {
  auto* layout = new QVBoxLayout(&w);
  auto* directory = new QGroupBox("Data Files Directory", &w);
  auto* row = new QHBoxLayout(directory);
  auto* folder = Control(IDC_DIRECTORY, new QLineEdit(&w));
  // A folder's path whole, to some 48 characters.
  folder->setMinimumWidth(folder->fontMetrics().averageCharWidth() * kFolderCharacters);
  row->addWidget(folder, 1);
  row->addWidget(Control(IDC_BROWSE, new QPushButton("...", &w)));
  layout->addWidget(directory);

  auto* names = new QGroupBox("Data Files", &w);
  auto* grid = new QGridLayout(names);
  auto* sets = new QButtonGroup(&w);
  auto* set1 = Control(IDC_SET1, new QRadioButton("CPM Set1", &w));
  auto* set2 = Control(IDC_SET2, new QRadioButton("CPM Set2", &w));
  sets->addButton(set1);
  sets->addButton(set2);
  auto* choice = new QHBoxLayout;
  choice->addWidget(set1);
  choice->addWidget(set2);
  grid->addLayout(choice, 0, 0, 1, 2);
  // Row 0 holds the choice of set, so the five names take rows 1 to 5.
  for (int t = 0; t < kTonesPerSet; ++t) AddEdit(w, grid, t + 1, kNameLabels[t], kNameEdits[t]);
  layout->addWidget(names);

  auto* profile = new QGroupBox("Profile", &w);
  auto* profileGrid = new QGridLayout(profile);
  AddEdit(w, profileGrid, 0, "File name:", IDC_PROFILE);
  layout->addWidget(profile);

  QObject::connect(set1, &QRadioButton::clicked, &w, [this, &owner] { ShowSet(owner, 0); });
  QObject::connect(set2, &QRadioButton::clicked, &w, [this, &owner] { ShowSet(owner, 1); });
  owner.OnButton(IDC_BROWSE, [this, &owner] { Browse(owner); });
}

void FilesForm::Show(CWnd& owner) {
  // Starts from the settings again, so names typed since the last saving exchange are dropped.
  names_ = book_.settings.files.names;
  shown_ = 0;
  owner.CheckDlgButton(IDC_SET1, 1);
  for (int t = 0; t < kTonesPerSet; ++t) owner.SetDlgItemText(kNameEdits[t], names_[0][size_t(t)]);
}

void FilesForm::KeepShownSet(CWnd& owner) {
  for (int t = 0; t < kTonesPerSet; ++t) names_[size_t(shown_)][size_t(t)] = owner.GetDlgItemText(kNameEdits[t]);
}

void FilesForm::ShowSet(CWnd& owner, int set) {
  // A click on the button already checked arrives here too; reloading then would overwrite what
  // was just typed.
  if (set == shown_) return;
  // Must come before shown_ changes, as the texts are kept under shown_: going from set 0 to set
  // 1, the edits go to names_[0] before names_[1] fills them.
  KeepShownSet(owner);
  shown_ = set;
  for (int t = 0; t < kTonesPerSet; ++t) owner.SetDlgItemText(kNameEdits[t], names_[size_t(set)][size_t(t)]);
}

void FilesForm::Browse(CWnd& owner) {
  const QString chosen = UiServices::Current().GetExistingDirectory(owner.GetSafeHwnd(), "Search Directory",
                                                                    owner.GetDlgItemText(IDC_DIRECTORY));
  // An empty answer means no folder was chosen, and the directory stays as it was.
  if (!chosen.isEmpty()) owner.SetDlgItemText(IDC_DIRECTORY, chosen);
}

void FilesForm::Exchange(CDataExchange* dx) {
  FileSettings& f = book_.settings.files;
  DDX_Text(dx, IDC_DIRECTORY, f.directory);
  DDX_Text(dx, IDC_PROFILE, f.profile);
  // When the controls are being filled the exchange ends here, as Show loads the names.
  if (!dx->m_bSaveAndValidate) return;
  // The edits may be newer than the copy for the set on display, so they are kept first and both
  // sets reach the settings complete.
  KeepShownSet(*dx->m_pDlgWnd);
  f.names = names_;
}

void FilesForm::Store() { book_.settings.SaveFiles(book_.profile); }
