/*
 * Collects the name of a recording and the kind of tone it holds, then hands both, with the bus
 * type, to the tone record dialog. Browse only fills the edit; Profile reads the edit and the
 * radio buttons before it opens the second dialog. This dialog stays open behind it, so several
 * recordings can be profiled in turn.
 */
#include "profile_vox_dialog.h"

#include <QButtonGroup>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "tone_registry_dialog.h"
#include "ui/ui_services.h"

namespace {

constexpr unsigned kFileEdit = 1240;
constexpr unsigned kBrowseButton = 1227;
constexpr unsigned kProfileButton = 1246;

// The slots' buttons in the order of their slots.
constexpr unsigned kSlotButtons[] = {1242, 1244, 1243, 1245};
// Indexed by slot like kSlotButtons, so both arrays must keep the same order. The ids do not rise
// with the slot: ringback, slot 1, is button 1244 and busy, slot 2, is 1243.
constexpr const char* kSlotTexts[] = {"Dial Tone", "Ringback Tone", "Busy Tone", "Hangup Tone"};

}  // namespace

CProfileVoxDlg::CProfileVoxDlg(int busType, QWidget* parent) : CDialog(150, parent), busType_(busType) {}

void CProfileVoxDlg::CreateControls(QDialog& w) {
  w.setWindowTitle("Profile the Vox File");
  auto* layout = new QVBoxLayout(&w);
  auto* fileRow = new QHBoxLayout;
  fileRow->addWidget(new QLabel("File Name", &w));
  fileRow->addWidget(Control(kFileEdit, new QLineEdit(&w)), 1);
  fileRow->addWidget(Control(kBrowseButton, new QPushButton("&Browse", &w)));
  layout->addLayout(fileRow);
  auto* types = new QGroupBox("Tone Type", &w);
  auto* typeLayout = new QVBoxLayout(types);
  // A button group is exclusive by default, so checking one tone clears the others.
  auto* group = new QButtonGroup(&w);
  for (int slot = 0; slot < 4; ++slot) {
    auto* button = Control(kSlotButtons[slot], new QRadioButton(kSlotTexts[slot], types));
    group->addButton(button);
    typeLayout->addWidget(button);
  }
  layout->addWidget(types);
  layout->addWidget(new QLabel("Please Make sure that the Voice File is recorded in Linear Format", &w));
  auto* row = new QHBoxLayout;
  auto* profile = Control(kProfileButton, new QPushButton("&Profile", &w));
  profile->setDefault(true);
  row->addWidget(profile);
  row->addWidget(Control(IDCANCEL, new QPushButton("&Close", &w)));
  layout->addLayout(row);
  OnButton(kBrowseButton, [this] { Browse(); });
  OnButton(kProfileButton, [this] { ProfileFile(); });
}

bool CProfileVoxDlg::OnInitDialog() {
  // Only the tone goes back to the dial tone; a file name set earlier is kept and shown.
  m_toneSlot = 0;
  return CDialog::OnInitDialog();
}

void CProfileVoxDlg::DoDataExchange(CDataExchange* dx) {
  DDX_Text(dx, kFileEdit, m_fileName);
  DDX_Radio(dx, kSlotButtons[0], m_toneSlot);
}

void CProfileVoxDlg::Browse() {
  m_fileName = GetDlgItemText(kFileEdit);
  QString chosen = UiServices::Current().GetOpenFileName(Window(), QString(), m_fileName, "Vox Files (*.vox)");
  if (chosen.isEmpty()) return;
  // A name without a suffix gets one, so "busy" becomes "busy.vox", while "busy.wav" stays as it
  // is.
  if (QFileInfo(chosen).suffix().isEmpty()) chosen += ".vox";
  SetDlgItemText(kFileEdit, chosen);
}

void CProfileVoxDlg::ProfileFile() {
  if (!UpdateData(true)) return;
  // A slot of -1, when no button is checked, is taken as the dial tone.
  CToneRegistryDlg record(busType_, m_fileName, m_toneSlot < 0 ? 0 : m_toneSlot, Window());
  record.DoModal();
}
