// Property sheets and wizards through their widgets: pages built on first
// activation, validation on leaving a page, Apply for the activated pages,
// and a wizard's moves and Finish.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabBar>
#include <QTest>
#include <QVBoxLayout>

#include "qt_environment.h"
#include "ui/property_sheet.h"

namespace {

using kl::ui::testing::ScriptedUi;

// Every page gives its one field this same id, so a lookup has to start from a page's own widget,
// as Edit does, and not from the sheet.
constexpr unsigned kValue = 1100;

// A page with one integer field. It counts the calls the sheet makes on it and gives the answers a
// test sets in its public members, which are read at each call, so a test can change them while
// the sheet is open.
class Page : public CPropertyPage {
 public:
  Page(unsigned id, const QString& caption) : CPropertyPage(id, caption) {}
  int value = 5;
  int inits = 0, applies = 0, resets = 0, setActives = 0;
  // These hold page ids, not indices: 203 leads to the page at index 2.
  int next = 0, back = 0;
  unsigned buttons = PSWIZB_BACK | PSWIZB_NEXT;
  bool finishes = true;

 protected:
  void CreateControls(QDialog& w) override {
    auto* layout = new QVBoxLayout(&w);
    layout->addWidget(Control(kValue, new QLineEdit(&w)));
  }
  bool OnInitDialog() override {
    ++inits;
    CPropertyPage::OnInitDialog();
    // This is what lets typing alone enable Apply; nothing else in the page reports a change.
    ModifiedOnEveryChange();
    return true;
  }
  void DoDataExchange(CDataExchange* dx) override {
    DDX_Text(dx, kValue, value);
    // The check has to follow the transfer, since it tests the value just read from the field.
    // Both ends are allowed: 99 passes and 100 is refused.
    DDV_MinMaxInt(dx, value, 0, 99);
  }
  bool OnSetActive() override {
    ++setActives;
    // The same page class serves tabbed sheets too, so the wizard buttons are set only in wizard
    // mode. They are set at each activation, because each page may want different ones.
    if (GetParentSheet()->IsWizard()) GetParentSheet()->SetWizardButtons(buttons);
    return CPropertyPage::OnSetActive();
  }
  bool OnApply() override {
    ++applies;
    return CPropertyPage::OnApply();
  }
  void OnReset() override { ++resets; }
  int OnWizardNext() override { return next; }
  int OnWizardBack() override { return back; }
  bool OnWizardFinish() override { return finishes; }
};

// The page argument is the position in AddPage order, not the page id.
QLineEdit* Edit(QDialog& sheet, int page) {
  auto* stack = sheet.findChild<QStackedWidget*>();
  return stack->widget(page)->findChild<QLineEdit*>(QString::number(kValue));
}
QPushButton* Button(QDialog& sheet, unsigned id) { return sheet.findChild<QPushButton*>(QString::number(id)); }

// The ids 201 to 203 stand at indices 0 to 2 once added in order. Tests declare this before the
// sheet, which holds pointers to the pages, so the pages are destroyed after it.
struct Pages {
  Page a{201, "First"}, b{202, "Second"}, c{203, "Third"};
};

TEST(PropertySheet, PagesAreInitialisedWhenFirstShownAndOnlyThoseAreApplied) {
  ScriptedUi ui;
  Pages p;
  CPropertySheet sheet("Settings");
  for (Page* page : {&p.a, &p.b, &p.c}) sheet.AddPage(page);
  // The script runs inside DoModal with the dialog already shown, so the first page has been
  // activated by the time these checks start.
  ui.script = [&](QDialog& d) {
    EXPECT_EQ(p.a.inits, 1);
    EXPECT_EQ(p.c.inits, 0);
    EXPECT_FALSE(Button(d, ID_APPLY_NOW)->isEnabled());
    // Going straight from index 0 to 2 leaves the second page unactivated, which the counts after
    // DoModal rely on.
    d.findChild<QTabBar*>()->setCurrentIndex(2);
    EXPECT_EQ(sheet.GetActiveIndex(), 2);
    EXPECT_EQ(p.c.inits, 1);
    QTest::keyClicks(Edit(d, 2), "7");  // typing marks the page modified
    EXPECT_TRUE(Button(d, ID_APPLY_NOW)->isEnabled());
    Button(d, ID_APPLY_NOW)->click();
    EXPECT_FALSE(Button(d, ID_APPLY_NOW)->isEnabled()) << "nothing modified after Apply";
    // The field showed 5 and the 7 was typed behind it; Apply moved the result into the member.
    EXPECT_EQ(p.c.value, 57);
    Button(d, IDOK)->click();
  };
  EXPECT_EQ(sheet.DoModal(), IDOK);
  // Once for Apply and once for OK. This page was never modified, so having been activated is what
  // counts.
  EXPECT_EQ(p.a.applies, 2);
  EXPECT_EQ(p.b.applies, 0) << "never activated, never applied";
  EXPECT_EQ(p.b.inits, 0);
  EXPECT_EQ(p.c.applies, 2);
}

// A page taller than the others: the sheet has its height from the start,
// whichever page is shown.
class TallPage : public Page {
 public:
  using Page::Page;

 protected:
  // The base call comes first because it creates the layout that the loop adds to.
  void CreateControls(QDialog& w) override {
    Page::CreateControls(w);
    for (int i = 0; i < 12; ++i) w.layout()->addWidget(new QLineEdit(&w));
  }
};

TEST(PropertySheet, TheSheetKeepsOneHeightFromPageToPage) {
  ScriptedUi ui;
  Page small{201, "Small"};
  TallPage tall{202, "Tall"};
  CPropertySheet sheet("Settings");
  sheet.AddPage(&small);
  sheet.AddPage(&tall);
  std::vector<int> heights;
  ui.script = [&](QDialog& d) {
    // The last visit returns to the small page, so a sheet that grew for the tall page and a sheet
    // that shrank again afterwards would both be noticed.
    for (int tab : {0, 1, 0}) {
      d.findChild<QTabBar*>()->setCurrentIndex(tab);
      d.adjustSize();
      heights.push_back(d.height());
    }
  };
  sheet.DoModal();
  ASSERT_EQ(heights.size(), 3u);
  EXPECT_EQ(heights[0], heights[1]);
  EXPECT_EQ(heights[1], heights[2]);
  EXPECT_EQ(tall.inits, 1);
}

TEST(PropertySheet, ABadValueKeepsItsPageAndCancelResetsTheActivatedPages) {
  ScriptedUi ui;
  Pages p;
  CPropertySheet sheet("Settings");
  for (Page* page : {&p.a, &p.b, &p.c}) sheet.AddPage(page);
  ui.script = [&](QDialog& d) {
    // One above the upper limit, so both the tab change and OK below have to be refused.
    Edit(d, 0)->setText("100");
    d.findChild<QTabBar*>()->setCurrentIndex(1);
    EXPECT_EQ(sheet.GetActiveIndex(), 0);
    EXPECT_EQ(d.findChild<QTabBar*>()->currentIndex(), 0) << "the tab goes back";
    Button(d, IDOK)->click();
    EXPECT_TRUE(d.isVisible());
    Button(d, IDCANCEL)->click();
  };
  EXPECT_EQ(sheet.DoModal(), IDCANCEL);
  // One message for each refused attempt to leave the page: first the tab change, then OK.
  EXPECT_EQ(ui.messages, (std::vector<std::string>{"Please enter an integer between 0 and 99.",
                                                   "Please enter an integer between 0 and 99."}));
  EXPECT_EQ(p.a.applies, 0);
  EXPECT_EQ(p.a.resets, 1);
  // The move to the second page was refused, so it never became active and Cancel passes it over.
  EXPECT_EQ(p.b.resets, 0);
}

TEST(PropertySheet, AWizardMovesWhereItsPagesSayAndEndsWithFinish) {
  ScriptedUi ui;
  Pages p;
  p.a.next = 203;  // skips the second page
  p.a.buttons = PSWIZB_NEXT;
  p.c.buttons = PSWIZB_BACK | PSWIZB_FINISH;
  p.c.back = 201;
  CPropertySheet sheet("Settings");
  sheet.SetWizardMode();
  for (Page* page : {&p.a, &p.b, &p.c}) sheet.AddPage(page);
  ui.script = [&](QDialog& d) {
    EXPECT_FALSE(Button(d, ID_WIZBACK)->isEnabled());
    EXPECT_TRUE(Button(d, ID_WIZFINISH)->isHidden());
    EXPECT_TRUE(sheet.PressButton(PSBTN_NEXT));
    EXPECT_EQ(sheet.GetActiveIndex(), 2);
    EXPECT_EQ(p.b.inits, 0);
    EXPECT_TRUE(Button(d, ID_WIZNEXT)->isHidden()) << "Finish takes Next's place";
    EXPECT_TRUE(sheet.PressButton(PSBTN_BACK));
    EXPECT_EQ(sheet.GetActiveIndex(), 0);
    // Once when the wizard opened and once on coming back from the third page.
    EXPECT_EQ(p.a.setActives, 2);
    sheet.PressButton(PSBTN_NEXT);
    p.c.finishes = false;
    sheet.PressButton(PSBTN_FINISH);
    EXPECT_TRUE(d.isVisible()) << "the page refused to finish";
    p.c.finishes = true;
    sheet.PressButton(PSBTN_FINISH);
  };
  // A dialog left open by the script would end with another result, so this also shows that the
  // second Finish was accepted.
  EXPECT_EQ(sheet.DoModal(), int(ID_WIZFINISH));
}

TEST(PropertySheet, AFinishTextReplacesTheWizardsMoves) {
  ScriptedUi ui;
  Page summary(204, "Summary");
  CPropertySheet sheet("Summary");
  sheet.SetWizardMode();
  sheet.AddPage(&summary);
  // Setting this after AddPage is early enough, as the page reads it only when activated. Back is
  // asked for on purpose: the finish text has to hide it all the same.
  summary.buttons = PSWIZB_BACK | PSWIZB_FINISH;
  ui.script = [&](QDialog& d) {
    sheet.SetFinishText("Generate");
    EXPECT_EQ(Button(d, ID_WIZFINISH)->text(), "Generate");
    EXPECT_TRUE(Button(d, ID_WIZFINISH)->isEnabled());
    EXPECT_TRUE(Button(d, ID_WIZBACK)->isHidden());
    EXPECT_TRUE(Button(d, ID_WIZNEXT)->isHidden());
    Button(d, ID_WIZFINISH)->click();
  };
  EXPECT_EQ(sheet.DoModal(), int(ID_WIZFINISH));
}

}  // namespace
