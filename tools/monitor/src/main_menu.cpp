/*
 * Turns typed keys and menu choices into command ids and hands both to the same CommandTarget. The
 * menu bar is built from a static table, and each action carries its id as its object name, which
 * is read back to refresh its enabled state. Keys arrive through an application-wide event filter
 * that looks them up in a second table. The command target is held by reference in both paths, so
 * it must outlive the frame.
 */
#include "main_menu.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>

#include "command_target.h"
#include "commands.h"

namespace {

struct Item {
  const char* text;
  unsigned id;
};
struct Menu {
  const char* title;
  std::vector<Item> items;
};

// Built at the first call and kept for the life of the program. Menus and items appear in table
// order, and an ampersand marks the letter that Alt or an open menu responds to.
const std::vector<Menu>& MenuTable() {
  static const std::vector<Menu> kMenus = {
      {"&Devices", {{"Stop L&ink", 40089}, {"E&xit", 57665}}},
      {"&Command",
       {{"&OffHook", 40013},
        {"O&nHook", 40014},
        {"&Dial DTMF", 40015},
        {"&Volume", 40082},
        {"&Gain", 40083},
        {"&Read DTMF", 40085},
        {"&Flush Digits", 40086},
        {"&Stop Channel", 40068},
        {"&AlertParams", 32796},
        {"DTMF/MF Mode", 32797}}},
      {"&Async Functions",
       {{"&PlayFile", 40005},
        {"P&layBuf", 40006},
        {"&RecFile", 40007},
        {"R&ecBuf", 40008},
        {"&GetDigits", 40010},
        {"&Wink", 40011},
        {"&Call String", 40012},
        {"Play&UsrTone", 40080},
        {"Play &Index File", 32795}}},
      {"C&onference",
       {{"Start &MUX", 40003},
        {"Stop M&UX", 40004},
        {"&Join", 40016},
        {"&Split/Show Joins", 40017},
        {"S&etPoint", 40018},
        {"&Reset/Display  Points", 40019},
        {"&Group", 32773},
        {"Reset &MUX", 40021}}},
      {"&MVIP", {{"&Set Route", 40022}, {"&Reset Routes", 40023}, {"S&witch Route", 32794}, {"ZRRoute", 32780}}},
      {"C&PM", {{"&CPM Table", 40024}, {"&UsrTone Table", 40025}}},
      {"&Events", {{"&Line Event", 40077}, {"&Monitor Event", 40028}, {"&Termination Event", 40029}}},
      {"&Struct",
       {{"&PSTN", 40069},
        {"P&XD", 40070},
        {"&ACTD", 40071},
        {"&DTMF", 40081},
        {"System &Info", 32771},
        {"Clear Events", 32779}}},
      {"Station Commands",
       {{"Send PowerRing1", 32783},
        {"Send PowerRing2", 32784},
        {"Stop Send", 32792},
        {"Tone Setup", 32793},
        {"&Profile", 1246}}},
      {"&Help", {{"&About Chanscope...", 57664}}},
  };
  return kMenus;
}

struct Accelerator {
  char text;
  unsigned id;
};
// Matching is case sensitive, so a letter needs an entry for each case that should work. 'H' and
// 'h' run different commands, 40013 and 40014, while 'D' and 'd' share 40015.
const Accelerator kAccelerators[] = {
    {'H', 40013}, {'h', 40014}, {'D', 40015}, {'d', 40015}, {'F', 40086}, {'f', 40086}, {'S', 40068},
    {'s', 40068}, {'P', 40005}, {'p', 40005}, {'R', 40007}, {'r', 40007}, {'G', 40010}, {'g', 40010},
    {'w', 40011}, {'C', 40012}, {'c', 40012}, {'T', 40080}, {'t', 40080},
};

}  // namespace

void BuildMainMenu(QMainWindow& frame, CommandTarget& commands) {
  QMenuBar* bar = frame.menuBar();
  for (const Menu& m : MenuTable()) {
    QMenu* menu = bar->addMenu(m.title);
    for (const Item& item : m.items) {
      QAction* action = menu->addAction(item.text);
      action->setObjectName(QString::number(item.id));
      action->setEnabled(commands.IsEnabled(item.id));
      const unsigned id = item.id;
      QObject::connect(action, &QAction::triggered, &frame, [&commands, id] { commands.Run(id); });
    }
    // The state is asked for again at each opening, because the one set while building goes stale
    // as commands become available or not. toUInt reverses the QString::number used for the object
    // name.
    QObject::connect(menu, &QMenu::aboutToShow, menu, [menu, &commands] {
      for (QAction* a : menu->actions()) a->setEnabled(commands.IsEnabled(a->objectName().toUInt()));
    });
  }
}

unsigned AcceleratorCommand(const QString& text, int key, Qt::KeyboardModifiers modifiers) {
  // Combinations with Ctrl, Alt or Meta are left to menu mnemonics and control shortcuts.
  if (modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return 0;
  // Tested by key rather than by text, so Wink also works with Caps Lock on, when the text is "W"
  // and the table has only 'w'.
  if (key == Qt::Key_W && !(modifiers & Qt::ShiftModifier)) return ID_WINK;
  // Keys such as the arrows or F1 give no text, and an empty string must not reach text[0].
  if (text.size() != 1) return 0;
  for (const Accelerator& a : kAccelerators)
    if (text[0] == QChar(a.text)) return a.id;
  return 0;
}

AcceleratorFilter::AcceleratorFilter(QMainWindow& frame, CommandTarget& commands)
    : QObject(&frame), frame_(frame), commands_(commands) {}

bool AcceleratorFilter::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress || QApplication::activeModalWidget()) return false;
  // The filter is offered events for objects of many kinds; only widgets inside the main window
  // count.
  auto* widget = qobject_cast<QWidget*>(watched);
  if (!widget || widget->window() != &frame_) return false;
  auto* key = static_cast<QKeyEvent*>(event);
  const unsigned id = AcceleratorCommand(key->text(), key->key(), key->modifiers());
  // A key without a command or handler goes on to the focused control. Once a command has run,
  // returning true keeps the key from that control.
  if (id == 0 || !commands_.HasHandler(id)) return false;
  commands_.Run(id);
  return true;
}
