/*
 * Lists the driver types and boards in a tree and opens the property sheet of the board picked.
 * OnInitDialog adds the type nodes, and ListBoards hangs the boards the driver reports under
 * ZRPCI. Each node carries its board number under kBoardRole, and OpenProperties goes by that
 * number alone, so it does not depend on row order. The chosen board is recorded here and in
 * theApp before the sheet runs modally.
 */
#include "zrdspcpl/device_tree_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "applets/driver_service.h"
#include "applets/page_lists.h"
#include "applets/service_registry.h"
#include "applets/windows_version.h"
#include "kldspdll/kldspdll.h"
#include "win32/winbase.h"
#include "zrdspcpl/applet_strings.h"
#include "zrdspcpl/pci_property_sheet.h"

namespace kl::applet::pci {
namespace {

enum : unsigned { IDC_TREE = 1023, IDC_PROPERTIES = 1106, IDC_OS = 1168, IDC_SERVICE_PACK = 1169 };
// The device types; only the first three are listed.
constexpr const char* kDeviceTypes[] = {"NNNNN", "ZRQL", "ZRPCI", "ZRISA", "ZRQLX"};
// Indexes 0 to 2 of kDeviceTypes, so ZRISA and ZRQLX are never looked at.
constexpr int kListedTypes = 3;
constexpr int kPciBus = 0;
constexpr int kBoardRole = Qt::UserRole;  // board number of a board node, -1 for a type node

}  // namespace

CZRPCIDeviceTreeDialog::CZRPCIDeviceTreeDialog(QWidget* parent) : CDialog(146, parent) {}

void CZRPCIDeviceTreeDialog::CreateControls(QDialog& window) {
  window.setWindowTitle(appletString(IDS_CAPTION));
  auto* layout = new QVBoxLayout(&window);
  auto* tree = Control(IDC_TREE, new QTreeWidget(&window));
  tree->setHeaderLabel("Devices");
  // Nodes are sorted by text as they are added. Board numbers are one digit, so text order is also
  // number order.
  tree->setSortingEnabled(true);
  tree->sortByColumn(0, Qt::AscendingOrder);
  layout->addWidget(tree);
  auto* os = Control(IDC_OS, new QLabel(&window));
  // Hidden, though OnInitDialog still sets its text.
  os->hide();
  layout->addWidget(os);
  layout->addWidget(Control(IDC_SERVICE_PACK, new QLabel(&window)));
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(Control(IDC_PROPERTIES, new QPushButton("&Properties", &window)));
  buttons->addWidget(Control(IDOK, new QPushButton("&Close", &window)));
  auto* cancel = Control(IDCANCEL, new QPushButton("Cancel", &window));
  cancel->hide();
  buttons->addWidget(cancel);
  layout->addLayout(buttons);
}

bool CZRPCIDeviceTreeDialog::OnInitDialog() {
  CDialog::OnInitDialog();
  for (auto*& node : typeNodes_) node = nullptr;
  for (auto*& node : boardNodes_) node = nullptr;
  initServicesBasePath();
  switch (getWindowsVersion()) {
    case kWindowsNT: {
      SetDlgItemText(IDC_OS, "Windows NT ");
      OSVERSIONINFOA info{};
      // GetVersionExA needs the structure size filled in before the call. If the call fails, the
      // service pack label stays empty.
      info.dwOSVersionInfoSize = sizeof info;
      if (GetVersionExA(&info)) SetDlgItemText(IDC_SERVICE_PACK, info.szCSDVersion);
      break;
    }
    case kWindows98:
      SetDlgItemText(IDC_OS, "Windows 98 ");
      break;
    case kWindows95:
      SetDlgItemText(IDC_OS, "Windows 95 ");
      break;
    default:
      break;
  }
  const int busType = boardBusType();
  auto* tree = Item<QTreeWidget>(IDC_TREE);
  QTreeWidgetItem* first = nullptr;
  for (int t = 0; t < kListedTypes; ++t) {
    const bool pci = std::string(kDeviceTypes[t]) == "ZRPCI";
    // ZRPCI is listed even without boards. Another type needs its service installed and a bus
    // other than PCI, so with busType 0 ZRPCI is the only node.
    if (!pci && !(serviceExists(kDeviceTypes[t]) && busType != kPciBus)) continue;
    auto* node = new QTreeWidgetItem(tree, QStringList{kDeviceTypes[t]});
    node->setData(0, kBoardRole, -1);
    typeNodes_[t] = node;
    if (!first) first = node;
    if (pci) ListBoards(node, busType);
  }
  // This is the first node created, not the top one as sorted: with ZRQL and ZRPCI both listed,
  // ZRQL is selected.
  if (first) tree->setCurrentItem(first);
  OnButton(IDC_PROPERTIES, [this] { OpenProperties(); });
  QObject::connect(tree, &QTreeWidget::itemDoubleClicked, tree, [this](QTreeWidgetItem* item, int) {
    item->setExpanded(!item->isExpanded());
    OpenProperties();
  });
  return true;
}

void CZRPCIDeviceTreeDialog::ListBoards(QTreeWidgetItem* node, int busType) {
  int count = 0;
  if (busType == kPciBus) {
    KL_SYSTEM_INFO info{};
    // The count is taken only when KLCheckLink returns 0. On failure, or on another bus, it stays
    // 0 and the node has no children.
    if (KLCheckLink(&info) == 0) count = int(info.words[3]);
  }
  theApp().boardCount = count;
  // boardCount keeps the number as reported while the nodes stop at kMaxPciBoards: a report of 10
  // stores 10 but lists ZRPCI0 to ZRPCI7.
  for (int i = 0; i < count && i < kMaxPciBoards; ++i) {
    auto* board = new QTreeWidgetItem(node, QStringList{QString::asprintf("ZRPCI%d", i)});
    board->setData(0, kBoardRole, i);
    boardNodes_[i] = board;
    store.open(i);  // writes the defaults of whatever the board lacks
  }
}

void CZRPCIDeviceTreeDialog::OpenProperties() {
  QTreeWidgetItem* item = Item<QTreeWidget>(IDC_TREE)->currentItem();
  if (!item) return;
  const int board = item->data(0, kBoardRole).toInt();
  // A type node carries -1, so Properties or a double click on it opens no sheet.
  if (board < 0) return;
  if (!checkBoardKey(board)) return;
  selectedBoard = board;
  theApp().selectedBoard = board;
  CZRPCIPropertySheet sheet(board, nullptr, 0);
  sheet.DoModal();
}

}  // namespace kl::applet::pci
