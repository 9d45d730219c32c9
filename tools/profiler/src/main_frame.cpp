/*
 * Builds the main window's menus and toolbar from tables of command ids and routes their actions.
 * AddAction makes every table entry into an action whose object name is the id in decimal; Action
 * and UpdateActions rely on that name to get from an action to its command. A triggered action
 * goes to the CommandTarget, except exit and context help, which the frame carries out itself. The
 * same target decides which of the other commands are enabled.
 */
#include "main_frame.h"

#include <algorithm>

#include <QGuiApplication>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QStatusBar>
#include <QToolBar>
#include <QWhatsThis>

#include "command_target.h"
#include "plot_view.h"
#include "profiler_commands.h"

namespace {

// The window frame's width beside the client area, kept free on the screen.
constexpr int kFrameAllowance = 16;

struct Item {
  const char* text;
  unsigned id;  // 0: a separator
};

// The closing separator stands before the Data Files submenu, which the constructor adds after
// these items.
const Item kProfilerMenu[] = {
    {"&Settings For Automatic...", ID_SETTINGS_AUTOMATIC}, {"&Settings For Manual", ID_SETTINGS_MANUAL}, {nullptr, 0},
    {"&Wizard Automatic...", ID_WIZARD_AUTOMATIC},         {"Wizard &Manual..", ID_WIZARD_MANUAL},       {nullptr, 0}};
const Item kDataFilesMenu[] = {
    {"&Generate...", ID_GENERATE}, {"&Analyze...", ID_ANALYZE}, {"&Make Profile...", ID_MAKE_PROFILE}};
const Item kServicesMenu[] = {{"&Start", ID_SERVICE_START}, {"S&top", ID_SERVICE_STOP}};
const Item kCpmTestMenu[] = {
    {"&Wizard...", ID_CPM_TEST_WIZARD}, {"&Call...", ID_CPM_CALL}, {"&System Info...", ID_SYSTEM_INFO}};
// The toolbar's buttons, short enough that all of them fit a 1024-pixel
// screen; each button's tip names its command in full.
const struct ToolbarItem {
  const char* text;
  const char* command;
  unsigned id;
} kToolbar[] = {{"Exit", "Exit", ID_APP_EXIT},
                {"Settings", "Settings For Automatic", ID_SETTINGS_AUTOMATIC},
                {"Automatic", "Wizard Automatic", ID_WIZARD_AUTOMATIC},
                {"Manual", "Wizard Manual", ID_WIZARD_MANUAL},
                {"Generate", "Generate", ID_GENERATE},
                {"Analyze", "Analyze", ID_ANALYZE},
                {"Profile", "Make Profile", ID_MAKE_PROFILE},
                {"Start", "Start", ID_SERVICE_START},
                {"Stop", "Stop", ID_SERVICE_STOP},
                {"CPM Test", "CPM Test Wizard", ID_CPM_TEST_WIZARD},
                {"Call", "Call", ID_CPM_CALL},
                {"About", "About", ID_APP_ABOUT},
                {"Help", "Help", ID_CONTEXT_HELP}};

// What each command does, shown in the status bar and by context help.
const struct {
  unsigned id;
  const char* tip;
} kTips[] = {
    {ID_SETTINGS_AUTOMATIC, "Edit the settings of the automatic mode"},
    {ID_SETTINGS_MANUAL, "Edit the settings of the manual mode"},
    {ID_WIZARD_AUTOMATIC, "Record, analyse and profile the tones, the profiler taking the other line itself"},
    {ID_WIZARD_MANUAL, "Record, analyse and profile the tones, another phone worked by hand"},
    {ID_GENERATE, "Record the data files of the selected tones"},
    {ID_ANALYZE, "Analyse the recorded data files"},
    {ID_MAKE_PROFILE, "Write the tone profile and the drivers' tone tables"},
    {ID_SERVICE_START, "Connect to the boards again"},
    {ID_SERVICE_STOP, "Close the connection to the boards"},
    {ID_CPM_TEST_WIZARD, "Test the detection of the call-progress tones"},
    {ID_CPM_CALL, "Place one call with call-progress analysis"},
    {ID_SYSTEM_INFO, "Show the boards and their versions"},
    {ID_APP_ABOUT, "Show the profiler's version"},
    {ID_APP_EXIT, "Quit the profiler"},
    {ID_CONTEXT_HELP, "Click a command to learn what it does"},
};

// An id without an entry in kTips gets an empty tip, so a new command works without one but shows
// no help.
const char* TipOf(unsigned id) {
  for (const auto& t : kTips)
    if (t.id == id) return t.tip;
  return "";
}

}  // namespace

CMainFrame::CMainFrame(CommandTarget& commands) : commands_(commands) {
  QMenu* profiler = menuBar()->addMenu("&Profiler");
  for (const Item& item : kProfilerMenu) {
    if (item.id == 0)
      profiler->addSeparator();
    else
      AddAction(profiler, item.text, item.id);
  }
  QMenu* dataFiles = profiler->addMenu("&Data Files");
  for (const Item& item : kDataFilesMenu) AddAction(dataFiles, item.text, item.id);
  profiler->addSeparator();
  AddAction(profiler, "E&xit", ID_APP_EXIT);

  QMenu* cpmTest = menuBar()->addMenu("&CPM Test");
  // The services submenu is disabled in the menu: Start and Stop are reached from the toolbar.
  QMenu* services = cpmTest->addMenu("&KLDSP Services");
  services->setObjectName("services");
  // UpdateActions does not undo this: the submenu's own action has no number for a name and is
  // passed over there.
  services->setEnabled(false);
  for (const Item& item : kServicesMenu) AddAction(services, item.text, item.id);
  for (const Item& item : kCpmTestMenu) AddAction(cpmTest, item.text, item.id);

  QMenu* help = menuBar()->addMenu("&Help");
  AddAction(help, "&About Profiler...", ID_APP_ABOUT);

  QToolBar* toolbar = addToolBar("Toolbar");
  toolbar->setObjectName("toolbar");
  for (const ToolbarItem& item : kToolbar) AddAction(toolbar, item.text, item.id)->setToolTip(item.command);

  // Brings the enabled states up to date each time a menu opens. findChildren finds only menus
  // that already exist, submenus included, so this must follow the last addMenu.
  for (QMenu* menu : findChildren<QMenu*>()) connect(menu, &QMenu::aboutToShow, this, [this] { UpdateActions(); });
  setCentralWidget(new CPlotView(this));
  statusBar()->showMessage("Ready");
  // Wide enough for every toolbar button, within the screen.
  const QRect screen =
      QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->availableGeometry() : QRect();
  const int wanted = std::max(800, toolbar->sizeHint().width() + 16);
  // On a screen 1024 wide at most 1008 is used: a toolbar hint of 950 wants 966 and gets it, while
  // a hint of 1100 wants 1116 and is cut to 1008. Without a screen the wanted width is taken as it
  // is.
  resize(screen.isEmpty() ? wanted : std::min(wanted, screen.width() - kFrameAllowance), 600);
  // The toolbar has no opening signal as the menus have, so its first states are set here.
  UpdateActions();
}

QAction* CMainFrame::AddAction(QWidget* owner, const QString& text, unsigned id) {
  auto* action = new QAction(text, owner);
  action->setObjectName(QString::number(id));
  // A command can have one action in a menu and another on the toolbar, both with the same object
  // name; this property tells them apart in Action.
  action->setProperty("toolbar", qobject_cast<QToolBar*>(owner) != nullptr);
  action->setStatusTip(TipOf(id));
  action->setWhatsThis(TipOf(id));
  owner->addAction(action);
  connect(action, &QAction::triggered, this, [this, id] {
    // Exit goes through close(), so onClose runs just as when the window itself is closed.
    if (id == ID_APP_EXIT)
      close();
    else if (id == ID_CONTEXT_HELP)
      QWhatsThis::enterWhatsThisMode();
    else
      commands_.RunCommand(id);
  });
  return action;
}

// Returns null when the command is not offered in the place asked for: ID_CONTEXT_HELP is only on
// the toolbar and ID_SYSTEM_INFO only in a menu.
QAction* CMainFrame::Action(unsigned id, bool toolbar) const {
  for (QAction* a : findChildren<QAction*>(QString::number(id)))
    if (a->property("toolbar").toBool() == toolbar) return a;
  return nullptr;
}

void CMainFrame::UpdateActions() {
  for (QAction* a : findChildren<QAction*>()) {
    // toUInt gives 0 for an empty or non-numeric name, so separators and actions that Qt made
    // itself are left alone. An id of 0 therefore cannot serve as a command.
    const unsigned id = a->objectName().toUInt();
    if (id == 0) continue;
    // Exit and context help are not the target's commands, so they stay enabled without asking it.
    a->setEnabled(id == ID_APP_EXIT || id == ID_CONTEXT_HELP || commands_.IsCommandEnabled(id));
  }
}

void CMainFrame::closeEvent(QCloseEvent* event) {
  // The callback is optional and runs before the base class handles the event; it is not given the
  // event, so it cannot refuse the close through it.
  if (onClose) onClose();
  QMainWindow::closeEvent(event);
}
