/*
 * Lets the user pick a source, a destination, a mode and a direction, takes two port indexes, and
 * shows the resulting codes in a message box on Apply. One table drives the dialog: it supplies
 * the buttons, the codes they stand for and the message for a missing choice. The picks are
 * recorded in m_choices alone, and the radio buttons are redrawn from it.
 */
#include "port_route_dialog.h"

#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QRadioButton>
#include <QVBoxLayout>

#include "dialog_buttons.h"
#include "kldspdll/kldspdll.h"
#include "kldspdll/klswitch.h"
#include "switching_controls.h"
#include "ui/ui_services.h"

namespace {

constexpr unsigned kSourceIndexEdit = 1221;
constexpr unsigned kDestinationIndexEdit = 1222;

// The four choices of the port route dialog: caption, buttons, codes.
struct RouteChoice {
  const char* title;
  const char* missing;
  std::array<unsigned, 3> ids;
  std::array<const char*, 3> texts;
  std::array<int, 3> codes;
  int count;
};
// The rows are in the order of m_choices and of the codes array in OnOK. A position is not a code:
// the second Source button is position 1 but carries code 2. Two-button rows pad the third place,
// and count keeps the loops away from it.
const RouteChoice kRouteChoices[4] = {
    {"Source",
     "Source is not specified...",
     {1214, 1215, 1216},
     {"ZRDSP_CHANNEL_PORT", "ZRDSP_TDM_SLOT_PORT", "ZRDSP_LINE_PORT"},
     {0, 2, 3},
     3},
    {"Destination",
     "Destination is not specified...",
     {1227, 1228, 1229},
     {"ZRDSP_CHANNEL_PORT", "ZRDSP_TDM_SLOT_PORT", "ZRDSP_LINE_PORT"},
     {0, 2, 3},
     3},
    {"Mode", "Mode is not specified...", {1217, 1218, 0}, {"ZRDSP_SET_ROUTE", "ZRDSP_RESET_ROUTE", ""}, {0, 1, 0}, 2},
    {"Direction", "Direction is not specified...", {1219, 1220, 0}, {"DIR_TALK", "DIR_LISTEN", ""}, {1, 2, 0}, 2},
};

}  // namespace

CPortRouteDlg::CPortRouteDlg(QWidget* parent) : CDialog(146, parent) {}

void CPortRouteDlg::CreateControls(QDialog& w) {
  w.setWindowTitle("ZRRoute");
  auto* layout = new QVBoxLayout(&w);
  auto* grid = new QGridLayout;
  for (int c = 0; c < 4; ++c) {
    const RouteChoice& choice = kRouteChoices[c];
    auto* box = new QGroupBox(choice.title, &w);
    auto* column = new QVBoxLayout(box);
    for (int i = 0; i < choice.count; ++i) {
      // The dialog keeps the choices; the buttons only show them.
      auto* button = Control(choice.ids[size_t(i)], new QRadioButton(choice.texts[size_t(i)], box));
      // Without Qt's own exclusivity a click on a checked button would uncheck it, and its
      // neighbours would stay as they were. ShowChoices runs after each click to put the whole
      // group right.
      button->setAutoExclusive(false);
      column->addWidget(button);
      // The loop variables are captured by value, because the handler runs long after the loops
      // have ended.
      OnButton(choice.ids[size_t(i)], [this, c, i] {
        m_choices[size_t(c)] = i;
        ShowChoices();
      });
    }
    // Lays the groups out two by two: Mode, at c = 2, lands in row 1, column 0.
    grid->addWidget(box, c / 2, c % 2);
  }
  layout->addLayout(grid);
  auto* form = new QFormLayout;
  form->addRow("Source Index", Control(kSourceIndexEdit, new QLineEdit(&w)));
  form->addRow("Destination Index", Control(kDestinationIndexEdit, new QLineEdit(&w)));
  layout->addLayout(form);
  auto* row = new QHBoxLayout;
  row->addWidget(Button(w, IDOK, "&Apply"));
  row->addWidget(Button(w, IDCANCEL, "&Close"));
  layout->addLayout(row);
}

void CPortRouteDlg::ShowChoices() {
  for (int c = 0; c < 4; ++c)
    for (int i = 0; i < kRouteChoices[c].count; ++i)
      CheckDlgButton(kRouteChoices[c].ids[size_t(i)], m_choices[size_t(c)] == i);
}

void CPortRouteDlg::DoDataExchange(CDataExchange* dx) {
  // The choices travel only towards the buttons; the click handlers have already updated
  // m_choices, so a save has nothing to read back.
  if (!dx->m_bSaveAndValidate) ShowChoices();
  DDX_Text(dx, kSourceIndexEdit, m_sourceIndex);
  DDX_Text(dx, kDestinationIndexEdit, m_destinationIndex);
}

void CPortRouteDlg::OnOK() {
  if (!UpdateData(true)) return;
  std::array<int, 4> codes{};
  for (int c = 0; c < 4; ++c) {
    const int chosen = m_choices[size_t(c)];
    // Catches -1 before it can index the codes. The groups are checked in table order, so the
    // first missing choice is the one reported.
    if (chosen < 0 || chosen >= kRouteChoices[c].count) {
      AfxMessageBox(kRouteChoices[c].missing);
      return;
    }
    codes[size_t(c)] = kRouteChoices[c].codes[size_t(chosen)];
  }
  // With the initial values this reads "src : 0,src_index : 1,dest : 0,dest_index : 2,mode :0,dir
  // : 1".
  AfxMessageBox(QString("src : %1,src_index : %2,dest : %3,dest_index : %4,mode :%5,dir : %6")
                    .arg(codes[0])
                    .arg(m_sourceIndex)
                    .arg(codes[1])
                    .arg(m_destinationIndex)
                    .arg(codes[2])
                    .arg(codes[3]));
}
