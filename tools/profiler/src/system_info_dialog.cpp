/*
 * Shows the versions, the totals and a list row per board, gathered as the dialog opens.
 * CreateControls lays out read-only edits and an empty placeholder; OnInitDialog then builds the
 * board list inside the placeholder and fills the controls from the board API. A failed link check
 * shows zero totals and leaves the list without rows. FileVersionText needs no dialog: it reads
 * the version resource of a file on disk.
 */
#include "system_info_dialog.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include <vector>

#include "kldspdll/kldspdll.h"
#include "page_controls.h"
#include "win32/winbase.h"
#include "win32/winver.h"

namespace {

constexpr unsigned kDriverVersionEdit = 1056;
constexpr unsigned kBoardsEdit = 1057;
constexpr unsigned kChannelsEdit = 1058;
constexpr unsigned kLibraryVersionEdit = 1059;
constexpr unsigned kBoardListPlaceholder = 1060;

QLineEdit* ReadOnlyEdit(unsigned id, QWidget* parent) {
  auto* edit = Control(id, new QLineEdit(parent));
  edit->setReadOnly(true);
  return edit;
}

}  // namespace

QString FileVersionText(const QString& fileName) {
  QByteArray path = fileName.toLocal8Bit();
  // The file of the loaded module of that name, when one is loaded.
  if (HMODULE module = GetModuleHandleA(path.constData())) {
    char loaded[4096] = {};
    // If the path can't be had, the plain name stays in use.
    if (GetModuleFileNameA(module, loaded, sizeof loaded) > 0) path = loaded;
  }
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeA(path.constData(), &handle);
  if (size == 0) return "Not Found";
  std::vector<unsigned char> block(size);
  void* value = nullptr;
  UINT length = 0;
  // The root block "\" holds the fixed version info; a shorter block is refused before it is read
  // as that struct.
  if (!GetFileVersionInfoA(path.constData(), handle, size, block.data()) ||
      !VerQueryValueA(block.data(), "\\", &value, &length) || length < sizeof(VS_FIXEDFILEINFO))
    return "Not Found";
  const auto* info = static_cast<const VS_FIXEDFILEINFO*>(value);
  return QString::asprintf("%d.%02d.%02d.%02d", int(info->dwFileVersionMS >> 16), int(info->dwFileVersionMS & 0xFFFF),
                           int(info->dwFileVersionLS >> 16), int(info->dwFileVersionLS & 0xFFFF));
}

void CSystemInfoDlg::CreateControls(QDialog& w) {
  w.setWindowTitle("System Info");
  auto* layout = new QVBoxLayout(&w);
  auto* grid = new QGridLayout;
  grid->addWidget(new QLabel("Driver Version:", &w), 0, 0);
  grid->addWidget(ReadOnlyEdit(kDriverVersionEdit, &w), 0, 1);
  grid->addWidget(new QLabel("DLL Version:", &w), 0, 2);
  grid->addWidget(ReadOnlyEdit(kLibraryVersionEdit, &w), 0, 3);
  grid->addWidget(new QLabel("No. of Boards:", &w), 1, 0);
  grid->addWidget(ReadOnlyEdit(kBoardsEdit, &w), 1, 1);
  grid->addWidget(new QLabel("No. of Channels:", &w), 1, 2);
  grid->addWidget(ReadOnlyEdit(kChannelsEdit, &w), 1, 3);
  layout->addLayout(grid);
  auto* placeholder = Control(kBoardListPlaceholder, new QWidget(&w));
  placeholder->setMinimumSize(400, 160);
  layout->addWidget(placeholder);
  AddButtonRow(w, layout, false);
}

bool CSystemInfoDlg::OnInitDialog() {
  QWidget* placeholder = GetDlgItem(kBoardListPlaceholder);
  if (m_boards.GetSafeHwnd() == nullptr && placeholder) {
    m_boards.Create(WS_CHILD | WS_VISIBLE | WS_BORDER, RECT::From(QRect(QPoint(0, 0), placeholder->size())),
                    placeholder, kBoardListPlaceholder + 1);
    // The cells added to each row below must follow this order.
    const char* headings[] = {"No.", "Firmware", "OEM", "No. of Chan.", "Start Chan."};
    const int widths[] = {40, 80, 80, 90, 90};
    for (int c = 0; c < 5; ++c) m_boards.InsertColumn(c, headings[c], LVCFMT_LEFT, widths[c]);
    m_boards.m_columnCount = 5;
  }
  SetDlgItemText(kLibraryVersionEdit, FileVersionText("KLDSPDLL.DLL"));
  KL_SYSTEM_INFO info{};
  int boards = 0;
  if (KLCheckLink(&info) == 0) {
    boards = int(info.words[3]);
    SetDlgItemInt(kBoardsEdit, boards);
    SetDlgItemInt(kChannelsEdit, int(info.words[4]));
  } else {
    SetDlgItemInt(kBoardsEdit, 0);
    SetDlgItemInt(kChannelsEdit, 0);
  }
  for (int b = 0; b < boards; ++b) {
    KL_BOARD_INFO board{};
    // A board that gives no info is left out and the others keep their numbers: rows 0 and 2 when
    // board 1 fails.
    if (KLGetBoardInfo(b, &board) != 0) continue;
    auto* row = new CKLListRow;
    row->AddCell(QString::asprintf("%d", b));
    // One byte more than the 12 passed on, so a text of 12 characters still ends in a zero.
    char driverText[13] = {};
    char firmwareText[13] = {};
    if (KLGetVersionEx(driverText, 12, firmwareText, 12) == 0) {
      row->AddCell(QString::fromLatin1(firmwareText));
      SetDlgItemText(kDriverVersionEdit, QString::fromLatin1(driverText));
    } else {
      // An empty cell keeps the following ones under their headings.
      row->AddCell("");
    }
    KL_OEM_INFO oem{};
    if (KLGetOEMInfo(b, &oem) == 0) {
      // The length is bounded by the array, should the text fill it without a closing zero.
      const QString text = QString::fromLatin1(oem.text, int(qstrnlen(oem.text, sizeof oem.text)));
      // Only the text before the first space is shown: "ABC 12" gives "ABC".
      row->AddCell(text.section(' ', 0, 0));
    } else {
      row->AddCell("Unknown");
    }
    // The channel count is word 7 and the start channel word 6, so they are added in the headings'
    // order, not the array's.
    row->AddCell(QString::asprintf("%d", int(board.words[7])));
    row->AddCell(QString::asprintf("%d", int(board.words[6])));
    m_boards.AddRow(row);
  }
  return CDialog::OnInitDialog();
}
