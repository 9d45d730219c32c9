/*
 * Plays five voice files as one indexed list on the current channel. The name and offset edits
 * show one slot at a time, while the five slots themselves live in the shared MediaDefaults and so
 * outlast the dialog. Picking another index loads that slot, and Update or Play stores the edits
 * back. Play then turns all the slots into the driver's table and starts the operation.
 */
#include "play_index_dialog.h"

#include <QComboBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <system_error>

#include "channel_rows.h"
#include "channel_state.h"
#include "dialog_buttons.h"
#include "io_control_dialog.h"
#include "media_controls.h"
#include "media_defaults.h"
#include "request_result.h"
#include "ui/ui_services.h"

namespace {

constexpr unsigned kIndexFormatCombo = 1229;
constexpr unsigned kIndexCombo = 1225;
constexpr unsigned kIndexNameEdit = 1226;
constexpr unsigned kIndexOffsetEdit = 1030;
constexpr unsigned kBrowse = 1227;
constexpr unsigned kIndexAdvanced = 1230;
constexpr unsigned kUpdate = 1232;
constexpr int kIndexEntries = 5;

}  // namespace

// Works in two passes: the names are copied first, then each copy gets a table entry. The first
// empty name ends the copying, so with names in slots 0, 1 and 3 the list holds two files and the
// end entry, and slot 3 is not looked at. A path that is no regular file, or whose size can't be
// read, keeps its entry but is not counted as found.
IndexFileList BuildIndexFileList(const std::array<QString, 5>& names, const std::array<int, 5>& offsets) {
  IndexFileList list;
  list.names.reserve(kIndexEntries);
  for (int i = 0; i < kIndexEntries; ++i) {
    if (names[size_t(i)].isEmpty()) {
      list.complete = false;
      break;
    }
    list.names.push_back(names[size_t(i)].toLocal8Bit().toStdString());
  }
  // Names are kept before the entries point at them.
  for (size_t i = 0; i < list.names.size(); ++i) {
    std::error_code error;
    const std::filesystem::path path(list.names[i]);
    uint32_t length = 0;
    if (std::filesystem::is_regular_file(path, error)) {
      const auto size = std::filesystem::file_size(path, error);
      if (!error) {
        // The length field has 32 bits, so a 5 GiB file is entered as 4294967295 instead of
        // wrapping round to 1 GiB.
        length = uint32_t(std::min<uintmax_t>(size, UINT32_MAX));
        ++list.found;
      }
    }
    // The entry only borrows the pointer from names. Moving the list leaves the strings where they
    // are, but the entries of a copied list would still point into the original's names.
    list.entries.push_back(KL_INDEX_TABLE{list.names[i].c_str(), uint32_t(offsets[i]), length});
  }
  // The play call takes no count argument, so the table has to carry its own end.
  list.entries.push_back(KL_INDEX_TABLE{nullptr, KL_INDEX_LIST_END, 0});
  return list;
}

CPlayIndexDlg::CPlayIndexDlg(ChannelRows& rows, MediaDefaults& media, QWidget* parent)
    : CDialog(149, parent), rows_(rows), media_(media) {}

void CPlayIndexDlg::CreateControls(QDialog& w) {
  w.setWindowTitle("Play Index File");
  auto* layout = new QVBoxLayout(&w);
  auto* form = new QFormLayout;
  auto* format = Control(kIndexFormatCombo, new QComboBox(&w));
  auto* index = Control(kIndexCombo, new QComboBox(&w));
  form->addRow("Voice Format", format);
  form->addRow("Index", index);
  auto* name = new QHBoxLayout;
  auto* nameEdit = Control(kIndexNameEdit, new QLineEdit(&w));
  nameEdit->setMaxLength(kMaxVoiceFileName);
  name->addWidget(nameEdit);
  name->addWidget(Control(kBrowse, new QPushButton("&Browse", &w)));
  form->addRow("File Name", name);
  form->addRow("Offset", Control(kIndexOffsetEdit, new QLineEdit(&w)));
  layout->addLayout(form);
  AddButtonRow(w, layout, {{IDOK, "&Play"}, {IDCANCEL, "Close"}, {kIndexAdvanced, "&Advanced"}, {kUpdate, "&Update"}});
  // The activated signal comes only from the user's choice, so filling the list in OnInitDialog
  // does not load a slot.
  QObject::connect(index, &QComboBox::activated, index, [this](int i) { ShowIndex(i); });
  QObject::connect(format, &QComboBox::activated, format, [this](int i) { m_formatIndex = i; });
  OnButton(kUpdate, [this] { Update(); });
  OnButton(kBrowse, [this] { Browse(); });
  OnButton(kIndexAdvanced, [this] {
    CIoControlDlg advanced(media_, Window());
    advanced.SetMode(kOpPlayFile);
    advanced.DoModal();
  });
}

bool CPlayIndexDlg::OnInitDialog() {
  FillFormats(Item<QComboBox>(kIndexFormatCombo), IndexFileFormats());
  auto* index = Item<QComboBox>(kIndexCombo);
  index->clear();
  for (int i = 0; i < kIndexEntries; ++i) index->addItem(QString::number(i));
  const int stored = media_.ChannelFormat(rows_.CurrentChannel());
  // A stored format that is no position in this dialog's list falls back to the first one.
  m_formatIndex = stored >= 0 && size_t(stored) < IndexFileFormats().size() ? stored : 0;
  m_index = 0;
  m_fileName = media_.indexFileNames[0];
  m_offset = media_.indexOffsets[0];
  return CDialog::OnInitDialog();
}

void CPlayIndexDlg::DoDataExchange(CDataExchange* dx) {
  DDX_CBIndex(dx, kIndexFormatCombo, m_formatIndex);
  DDX_CBIndex(dx, kIndexCombo, m_index);
  DDX_Text(dx, kIndexNameEdit, m_fileName);
  DDX_Text(dx, kIndexOffsetEdit, m_offset);
  // A negative offset would read as the list's end.
  DDV_MinMaxInt(dx, m_offset, 0, INT_MAX);
}

// Replaces the text in the edits with the chosen slot. Changes to the slot being left are kept
// only if Update or Play stored them before.
void CPlayIndexDlg::ShowIndex(int index) {
  if (index < 0 || index >= kIndexEntries) return;
  m_index = index;
  SetDlgItemText(kIndexNameEdit, media_.indexFileNames[size_t(index)]);
  SetDlgItemInt(kIndexOffsetEdit, media_.indexOffsets[size_t(index)]);
}

// Reads the controls into the members and stores name and offset in the selected slot. It returns
// false and leaves the slot alone when validation fails or no index is selected, and OnOK stops on
// that.
bool CPlayIndexDlg::Update() {
  if (!UpdateData(true) || m_index < 0 || m_index >= kIndexEntries) return false;
  media_.indexFileNames[size_t(m_index)] = m_fileName;
  media_.indexOffsets[size_t(m_index)] = m_offset;
  return true;
}

void CPlayIndexDlg::Browse() {
  QString chosen =
      UiServices::Current().GetOpenFileName(Window(), "Open", GetDlgItemText(kIndexNameEdit), "Vox Files (*.vox)");
  if (chosen.isEmpty()) return;
  // The default extension, for a name typed without one.
  if (QFileInfo(chosen).suffix().isEmpty() && !QFileInfo::exists(chosen)) chosen += ".vox";
  SetDlgItemText(kIndexNameEdit, chosen);
}

void CPlayIndexDlg::OnOK() {
  // The dialog stays open.
  if (!Update()) return;
  MediaDefaults& media = media_;
  KL_IO_CONTROL& io = media.playControl;
  io.FileIndex = 0;
  io.FileType = IndexFileFormats()[size_t(m_formatIndex >= 0 ? m_formatIndex : 0)].code;
  // Held in a member, so the names and the table stay in memory after this function returns, until
  // the next Play replaces them.
  m_list = BuildIndexFileList(media.indexFileNames, media.indexOffsets);
  // All five names must be given, but one file that is found is enough; the others then go out
  // with length 0.
  if (!m_list.complete || m_list.found == 0) {
    AfxMessageBox("Please Fill All the indexs with the file Names.");
    return;
  }
  const int channel = rows_.CurrentChannel();
  const uint32_t result = KLPlayIndexFilesA(channel, m_list.entries.data(), &io);
  if (Accepted(result)) {
    rows_.SetOperation(channel, kOpPlayIndexFile);
    return;
  }
  if (result == KL_RET_NOT_AVAILABLE) AfxMessageBox("Feature is not available");
  AfxMessageBox("KLPlayIndexFiles() Failed ..");
  rows_.RestoreHookState();
}

void CPlayIndexDlg::OnCancel() {
  SetDlgItemText(kIndexNameEdit, QString());
  SetDlgItemInt(kIndexOffsetEdit, 0);
  Item<QComboBox>(kIndexFormatCombo)->clear();
  Item<QComboBox>(kIndexCombo)->clear();
  // Clearing the list does not emit activated, so m_formatIndex still holds the user's choice
  // here. OnInitDialog picks it up again when the dialog next opens for this channel.
  media_.SetChannelFormat(rows_.CurrentChannel(), m_formatIndex);
  CDialog::OnCancel();
}
