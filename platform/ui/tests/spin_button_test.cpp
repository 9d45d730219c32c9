// The spin control through its arrows: the buddy follows each step, the ends
// stop or wrap, and the hook sees each step first and may refuse it.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QToolButton>

#include <utility>
#include <vector>

#include "qt_environment.h"
#include "ui/spin_button.h"
#include "ui/wnd.h"

namespace {

TEST(SpinButton, StepsMoveTheBuddyWithinTheRangeStoppingOrWrappingAtTheEnds) {
  struct Case {
    bool wrap;
    int start, delta, expected;
  };
  // The range is 0 to 15 with both ends included. With wrapping, a step up from 15 gives 0 and a
  // step down from 0 gives 15; the last case shows that wrapping leaves a step inside the range
  // alone.
  const Case cases[] = {
      {false, 5, +1, 6}, {false, 15, +1, 15}, {false, 0, -1, 0}, {true, 15, +1, 0}, {true, 0, -1, 15}, {true, 7, -1, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.wrap << " " << c.start << " " << c.delta);
    QWidget window;
    // The window owns the buddy and the spin control and deletes both at the end of each round.
    auto* buddy = new QLineEdit(&window);
    auto* spin = Control(1013, new CSpinButtonCtrl(&window));
    spin->SetBuddy(buddy);
    spin->SetRange(0, 15);
    spin->SetWrap(c.wrap);
    spin->SetPos(c.start);
    std::vector<std::pair<int, int>> seen;
    spin->OnDeltaPos([&](int pos, int delta) {
      seen.emplace_back(pos, delta);
      return true;
    });
    (c.delta > 0 ? spin->UpButton() : spin->DownButton())->click();
    EXPECT_EQ(buddy->text().toInt(), c.expected);
    // The hook gets the position before the step, and is called even when the end stops it: {15,
    // +1} is seen while the buddy stays at 15.
    EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{c.start, c.delta}}));
    EXPECT_EQ(CSpinButtonCtrl::Find(&window, 1013), spin);
  }
}

TEST(SpinButton, ARefusedStepLeavesThePositionAndTypedTextCounts) {
  QWidget window;
  auto* buddy = new QLineEdit(&window);
  // Declared after its parent window, so it is destroyed first and the window does not delete it
  // again.
  CSpinButtonCtrl spin(&window);
  spin.SetBuddy(buddy);
  spin.SetRange(1, 256);
  spin.SetPos(32);
  spin.OnDeltaPos([](int, int) { return false; });
  spin.Step(+1);
  EXPECT_EQ(buddy->text(), "32");
  // An empty function removes the refusing hook, so later steps go through.
  spin.OnDeltaPos({});
  int changed = 0;
  spin.OnPosChanged([&](int pos) { changed = pos; });
  // The step starts from the typed text, not from the stored 32, hence 101.
  buddy->setText("100");
  spin.Step(+1);
  EXPECT_EQ(changed, 101);
  buddy->setText("abc");  // no number: the last position
  spin.Step(-1);
  EXPECT_EQ(buddy->text(), "100");
}

}  // namespace
