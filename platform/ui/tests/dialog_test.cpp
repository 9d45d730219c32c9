// Dialogs through their widgets: members shown on initialisation, values
// checked and read back on OK with the framework's messages, and a refused
// value keeping the dialog open at its control.
#include <gtest/gtest.h>

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "qt_environment.h"
#include "ui/dialog.h"

namespace {

using kl::ui::testing::ScriptedUi;

// The values double as object names, which the tests also write out as "1001" and so on. kRadio
// stands for three buttons, 1006 to 1008, so the next id is 1009.
enum : unsigned {
  kFreq = 1001,
  kLevel = 1002,
  kWord = 1003,
  kName = 1004,
  kCheck = 1005,
  kRadio = 1006,
  kList = 1009,
  kEditable = 1010
};

// Has one control for each kind of data exchange, with starting values that the tests expect to
// see on screen.
class SampleDialog : public CDialog {
 public:
  SampleDialog() : CDialog(140) {}
  int freq = 440;
  uint8_t level = 7;
  uint16_t word = 1000;
  QString name = "abc";
  int check = 1;
  int radio = 1;
  int list = 2;
  QString editable = "425";
  // Counts the initialisations, to show that each DoModal makes a new one.
  int inits = 0;

 protected:
  void CreateControls(QDialog& w) override {
    auto* layout = new QVBoxLayout(&w);
    for (unsigned id : {kFreq, kLevel, kWord, kName}) layout->addWidget(Control(id, new QLineEdit(&w)));
    layout->addWidget(Control(kCheck, new QCheckBox("Check", &w)));
    auto* group = new QButtonGroup(&w);
    for (unsigned id = kRadio; id < kRadio + 3; ++id) {
      auto* r = Control(id, new QRadioButton(QString::number(id), &w));
      // The group makes the three buttons exclusive, so checking one clears the others.
      group->addButton(r);
      layout->addWidget(r);
    }
    auto* combo = Control(kList, new QComboBox(&w));
    combo->addItems({"ULaw", "ALaw", "Linear"});
    layout->addWidget(combo);
    auto* edit = Control(kEditable, new QComboBox(&w));
    edit->setEditable(true);
    // The member's "425" is left out of the items on purpose, to show that an editable combo takes
    // text that is not in its list.
    edit->addItems({"350", "440"});
    layout->addWidget(edit);
    layout->addWidget(Control(IDOK, new QPushButton("OK", &w)));
    layout->addWidget(Control(IDCANCEL, new QPushButton("Cancel", &w)));
  }
  bool OnInitDialog() override {
    ++inits;
    return CDialog::OnInitDialog();
  }
  // Runs in both directions, members to controls and back. Each DDV check directly follows the DDX
  // line of its value, so that a refusal points at the right control.
  void DoDataExchange(CDataExchange* dx) override {
    DDX_Text(dx, kFreq, freq);
    DDV_MinMaxInt(dx, freq, 0, 3000);
    // No range check follows for level and word: their limits of 255 and 65535 come from the
    // member's type.
    DDX_Text(dx, kLevel, level);
    DDX_Text(dx, kWord, word);
    DDX_Text(dx, kName, name);
    DDV_MaxChars(dx, name, 5);
    DDX_Check(dx, kCheck, check);
    // The member is the position in the group, counted from 0: 1 is button 1007, and button 1008
    // reads back as 2.
    DDX_Radio(dx, kRadio, radio);
    DDX_CBIndex(dx, kList, list);
    DDX_CBString(dx, kEditable, editable);
  }
};

// Both helpers use the found control without a test, so the id must belong to a control of that
// class.
void Type(QDialog& d, unsigned id, const QString& text) { d.findChild<QLineEdit*>(QString::number(id))->setText(text); }
void Click(QDialog& d, unsigned id) { d.findChild<QPushButton*>(QString::number(id))->click(); }

TEST(Dialog, ShowsItsMembersAndReadsThemBackOnOK) {
  ScriptedUi ui;
  SampleDialog dlg;
  // The script is handed the dialog while DoModal runs, and has to close it with a button or
  // reject for DoModal to return.
  ui.script = [&](QDialog& d) {
    EXPECT_EQ(d.findChild<QLineEdit*>("1001")->text(), "440");
    EXPECT_EQ(d.findChild<QLineEdit*>("1002")->text(), "7");
    EXPECT_TRUE(d.findChild<QCheckBox*>("1005")->isChecked());
    EXPECT_TRUE(d.findChild<QRadioButton*>("1007")->isChecked());
    EXPECT_EQ(d.findChild<QComboBox*>("1009")->currentText(), "Linear");
    EXPECT_EQ(d.findChild<QComboBox*>("1010")->currentText(), "425") << "an editable combo keeps any text";
    // The limit from DDV_MaxChars has also reached the edit itself.
    EXPECT_EQ(d.findChild<QLineEdit*>("1004")->maxLength(), 5);
    // Blanks around a number are accepted. The values after it are the largest that their types
    // hold.
    Type(d, kFreq, " 2999 ");
    Type(d, kLevel, "255");
    Type(d, kWord, "65535");
    d.findChild<QCheckBox*>("1005")->setChecked(false);
    d.findChild<QRadioButton*>("1008")->setChecked(true);
    d.findChild<QComboBox*>("1009")->setCurrentIndex(0);
    Click(d, IDOK);
  };
  EXPECT_EQ(dlg.DoModal(), IDOK);
  EXPECT_EQ(dlg.freq, 2999);
  EXPECT_EQ(dlg.level, 255);
  EXPECT_EQ(dlg.word, 65535);
  EXPECT_EQ(dlg.check, 0);
  EXPECT_EQ(dlg.radio, 2);
  EXPECT_EQ(dlg.list, 0);
  EXPECT_TRUE(ui.messages.empty());
}

TEST(Dialog, ARefusedValueShowsTheFrameworksMessageAndKeepsTheDialogOpenAtItsControl) {
  // Each number is tried with text that is no number and with values just outside its range. The
  // wording depends on the member's type: for a byte even "x" gets the range message, while a word
  // has one of its own for text.
  struct Case {
    unsigned id;
    const char* text;
    const char* message;
  } cases[] = {
      {kFreq, "", "Please enter an integer."},
      {kFreq, "12abc", "Please enter an integer."},
      {kFreq, "3001", "Please enter an integer between 0 and 3000."},
      {kFreq, "-1", "Please enter an integer between 0 and 3000."},
      {kLevel, "256", "Please enter an integer between 0 and 255."},
      {kLevel, "x", "Please enter an integer between 0 and 255."},
      {kWord, "-5", "Please enter an integer between 0 and 65535."},
      {kWord, "65536", "Please enter an integer between 0 and 65535."},
      {kWord, "five", "Please enter a positive integer."},
  };
  // Every case gets a fresh dialog and message list, so one refusal can't colour the next.
  for (const auto& c : cases) {
    ScriptedUi ui;
    SampleDialog dlg;
    bool stayedOpen = false, focused = false;
    ui.script = [&](QDialog& d) {
      Type(d, c.id, c.text);
      Click(d, IDOK);
      // Noted inside the script, because the dialog is closed by the time DoModal returns.
      stayedOpen = d.isVisible();
      focused = d.findChild<QLineEdit*>(QString::number(c.id))->hasFocus();
      // OK was refused, so only Cancel ends the run.
      Click(d, IDCANCEL);
    };
    EXPECT_EQ(dlg.DoModal(), IDCANCEL) << c.text;
    EXPECT_TRUE(stayedOpen) << c.text;
    EXPECT_TRUE(focused) << c.text;
    // Comparing the whole list also proves that the message was shown just once.
    EXPECT_EQ(ui.messages, std::vector<std::string>{c.message}) << c.id << " " << c.text;
  }
}

TEST(Dialog, CancelAndEscapeLeaveTheMembersAsTheyWere) {
  ScriptedUi ui;
  SampleDialog dlg;
  ui.script = [&](QDialog& d) {
    Type(d, kFreq, "100");
    d.reject();  // Escape or the close box
  };
  EXPECT_EQ(dlg.DoModal(), IDCANCEL);
  EXPECT_EQ(dlg.freq, 440);
  // The same object runs a second time with nothing typed. If the abandoned 100 had stayed in the
  // control or reached the member, this OK would bring it out.
  ui.script = [&](QDialog& d) { Click(d, IDOK); };
  EXPECT_EQ(dlg.DoModal(), IDOK) << "a dialog runs again";
  EXPECT_EQ(dlg.freq, 440) << "each run starts from the members";
  EXPECT_EQ(dlg.inits, 2);
}

}  // namespace
