// The owner-drawn lists through their widgets, offscreen: rows queued before
// the window exists, the trimming of old rows, the cell texts as drawn, the
// colours, and clicks on rows and column headers.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QHeaderView>
#include <QImage>
#include <QTest>
#include <QTreeView>

#include <memory>

#include "listview/kl_check_list_view.h"
#include "listview/kl_list_view.h"
#include "qt_environment.h"

namespace {

// A row that counts how many of its kind are alive.
class CountedRow : public CKLListRow {
 public:
  // The list deletes rows itself, so the tests see a row's destruction through this count rather
  // than through a pointer they hold.
  explicit CountedRow(const QString& text) {
    AddCell(text);
    ++alive;
  }
  // The base destructor is virtual, so the count also drops when the list deletes the row through
  // a CKLListRow pointer.
  ~CountedRow() override { --alive; }
  static inline int alive = 0;
};

class Selector : public ChannelSelector {
 public:
  // Reads a plain member, so a test can change the number of channels without another class.
  int SelectableChannels() const override { return channels; }
  void SelectChannel(int channel) override { selected.push_back(channel); }
  int channels = 8;
  std::vector<int> selected;
};

// A list's public drawing helpers, for the text-fitting table.
class Probe : public CKLListView {
 public:
  using CKLListBase::FitCellText;
};

class ListView : public testing::Test {
 protected:
  void SetUp() override {
    // The count is static and outlives a test, so a row left over from one test would otherwise
    // spoil the next one's numbers.
    CountedRow::alive = 0;
    parent_ = std::make_unique<QWidget>();
    parent_->resize(400, 300);
  }
  // Columns are inserted before the window exists, so creation has to carry them over just as it
  // does the queued rows. m_columnCount must match the number inserted.
  void Create(CKLListBase& list, int columns = 2) {
    for (int c = 0; c < columns; ++c) list.InsertColumn(c, QString("Column %1").arg(c), LVCFMT_LEFT, 120);
    list.m_columnCount = columns;
    ASSERT_TRUE(list.Create(WS_CHILD | WS_VISIBLE | WS_BORDER, RECT{0, 0, 400, 300}, parent_.get(), 1057));
    parent_->show();
  }
  static std::vector<QString> Texts(CKLListBase& list) {
    std::vector<QString> out;
    for (int i = 0; i < list.GetItemCount(); ++i) out.push_back(list.GetItemText(i, 0));
    return out;
  }
  // The cast is unchecked: it relies on the list's window being a QTreeView, and the window must
  // already exist.
  QTreeView* View(CKLListBase& list) { return static_cast<QTreeView*>(list.GetSafeHwnd()); }
  void ClickRow(CKLListBase& list, int row) {
    QTreeView* view = View(list);
    // visualRect answers in viewport coordinates, which is why the click goes to the viewport and
    // not to the view. The row has to be laid out and in sight for the centre to hit it.
    const QRect r = view->visualRect(view->model()->index(row, 0));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, r.center());
  }
  std::unique_ptr<QWidget> parent_;
};

TEST_F(ListView, RowsHandedOverBeforeTheWindowExistsAppearInOrderAtCreation) {
  CKLListView list;
  // A null row is refused with 0 and takes no place in the queue; the texts read after creation
  // confirm it.
  EXPECT_EQ(list.AddRow(nullptr), 0);
  for (const char* t : {"first", "second", "third"}) EXPECT_EQ(list.AddRow(new CountedRow(t)), 1);
  EXPECT_EQ(list.GetItemCount(), 0);
  Create(list);
  EXPECT_EQ(list.m_created, 1);
  EXPECT_TRUE(list.m_pendingRows.isEmpty());
  EXPECT_EQ(Texts(list), (std::vector<QString>{"first", "second", "third"}));
  // With the window in place a row goes straight into the list, so the count rises at once.
  EXPECT_EQ(list.AddRow(new CountedRow("fourth")), 1);
  EXPECT_EQ(list.GetItemCount(), 4);
  EXPECT_EQ(View(list)->objectName(), "1057");
  EXPECT_TRUE(list.GetStyle() & LVS_OWNERDRAWFIXED) << "the list's own style bits are added";
}

TEST_F(ListView, TheListOwnsItsRowsQueuedOrShown) {
  {
    CKLListView queued;
    queued.AddRow(new CountedRow("never shown"));
  }
  EXPECT_EQ(CountedRow::alive, 0) << "queued rows go with the list";
  {
    CKLListView shown;
    Create(shown);
    // Both rows are added after creation, so they belong to the window rather than to the queue.
    shown.AddRow(new CountedRow("a"));
    shown.AddRow(new CountedRow("b"));
    EXPECT_EQ(CountedRow::alive, 2);
    parent_.reset();  // the window goes with its parent
    EXPECT_EQ(CountedRow::alive, 0) << "the window's destruction destroys its rows";
    EXPECT_EQ(shown.GetItemCount(), 0);
  }
}

TEST_F(ListView, OverTwoHundredItemsAnInsertionRemovesTenByTheFirstTenIndices) {
  CKLListView list;
  Create(list);
  // The limit is tested against the count before an insertion: row 201 still finds 200 items and
  // trims nothing. The next one finds 201, so ten go and one comes, which leaves 192.
  for (int i = 0; i <= 200; ++i) list.AddRow(new CountedRow(QString::number(i)));
  ASSERT_EQ(list.GetItemCount(), 201);
  list.AddRow(new CountedRow("new"));
  ASSERT_EQ(list.GetItemCount(), 192);
  // Deleting by the indices 0 to 9 in turn skips every other item, since the rest move up each
  // time. Index 0 removes item 0, index 1 then holds item 2, and index 2 holds item 4.
  std::vector<QString> texts = Texts(list);
  // Items first at 0, 2, ..., 18 are gone; 1, 3, ..., 19 stay, then 20 on.
  for (int k = 0; k < 10; ++k) EXPECT_EQ(texts[size_t(k)], QString::number(2 * k + 1));
  EXPECT_EQ(texts[10], "20");
  EXPECT_EQ(texts.back(), "new");
  EXPECT_EQ(CountedRow::alive, 192) << "the removed items' rows are destroyed";

  CKLListView channels;
  // Switched off before any row arrives, because a single trim would break the link between row
  // and channel number.
  channels.m_trimRows = false;
  Create(channels);
  for (int i = 0; i < 260; ++i) channels.AddRow(new CountedRow(QString::number(i + 1)));
  EXPECT_EQ(channels.GetItemCount(), 260) << "a channel list keeps row i as channel i + 1";
}

TEST_F(ListView, ACellTextTooWideForItsColumnIsCutWithAnEllipsis) {
  Probe list;
  Create(list);
  QImage image(10, 10, QImage::Format_RGB32);
  QPainter painter(&image);
  const QFont font = list.GetFont();
  CDC dc(painter, font);
  const QFontMetrics metrics(font);
  const QString text = "TRUNK 12";
  // A column of 8 has no room for text, so 8 is added to the measured width to get the narrowest
  // column that fits it. The second width has room for "TRUNK 1", yet the expected cut is "TRUNK
  // ..." with one character fewer.
  const int fits = metrics.horizontalAdvance(text) + 8;
  const int oneOver = metrics.horizontalAdvance(text.left(text.size() - 1)) + 8;
  struct Case {
    int cx;
    QString expected;
  } cases[] = {
      {7, "..."},  // cx - 4 < 4
      {8, "..."},  // the narrowest column that draws text has room for none of it
      {fits, text},
      {oneOver, text.left(text.size() - 2) + "..."},
  };
  for (const auto& c : cases) EXPECT_EQ(Probe::FitCellText(dc, text, c.cx), c.expected) << c.cx;
  // Even an empty text becomes an ellipsis at width 7, so the narrow column is decided before the
  // text is looked at.
  EXPECT_EQ(Probe::FitCellText(dc, "", 7), "...");
}

TEST_F(ListView, ClickingARowMakesItsChannelCurrentAndABlankRowPastTheChannelsNothing) {
  CKLListView list;
  Selector selector;
  list.SetChannelSelector(&selector);
  // With this set to 1 a selection also rewrites the title of column 0, which the test reads back.
  list.m_channelTitle = 1;
  Create(list);
  for (int ch = 1; ch <= 8; ++ch) list.AddRow(new CountedRow(QString("TRUNK %1").arg(ch)));
  list.AddRow(new CountedRow(""));  // the blank row after the last channel

  // Row 4 stands for channel 5, as rows count from 0 and channels from 1.
  ClickRow(list, 4);
  EXPECT_EQ(selector.selected, std::vector<int>{5});
  EXPECT_EQ(list.GetSelectedItem(), 4);
  EXPECT_EQ(list.GetColumnText(0), "Channel 5");

  // Row 8 would be channel 9. The row itself becomes selected, but the selector isn't called and
  // the title stays at the last real channel.
  ClickRow(list, 8);
  EXPECT_EQ(list.GetSelectedItem(), 8);
  EXPECT_EQ(selector.selected, std::vector<int>{5}) << "row 9 is no channel of 8";
  EXPECT_EQ(list.GetColumnText(0), "Channel 5");
}

TEST_F(ListView, AColumnHeaderClickNeverReordersTheRows) {
  CKLListView list;
  Create(list);
  for (const char* t : {"b", "c", "a"}) list.AddRow(new CountedRow(t));
  QHeaderView* header = View(list)->header();
  // The point lies 10 pixels inside the first section, so the click lands on the header of column
  // 0.
  QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                    QPoint(header->sectionViewportPosition(0) + 10, header->height() / 2));
  EXPECT_EQ(Texts(list), (std::vector<QString>{"b", "c", "a"}));
}

TEST_F(ListView, RowsAreDrawnInTheirColoursAtTheirHeight) {
  CStatusListCtrl pane;
  pane.m_alternateColours = 1;
  Create(pane);
  // Empty texts leave the sampled pixels to the background. The rows have a single cell, so column
  // 1 has no text to draw either.
  for (const char* t : {"", "", ""}) pane.AddRow(new CountedRow(t));
  // Row 2 is even and would take the even colour, so this also shows that selection wins over
  // alternation.
  pane.SetItemState(2, LVIS_SELECTED, LVIS_SELECTED);
  QTreeView* view = View(pane);
  const QImage shot = view->viewport()->grab().toImage();
  auto colourAt = [&](int row) {
    const QRect r = view->visualRect(view->model()->index(row, 1));
    // The mask drops the alpha byte, so that just red, green and blue are compared.
    return shot.pixelColor(r.center()).rgb() & 0xFFFFFF;
  };
  EXPECT_EQ(colourAt(0), QColor(255, 255, 128).rgb() & 0xFFFFFF) << "even rows";
  EXPECT_EQ(colourAt(1), QColor(128, 255, 128).rgb() & 0xFFFFFF) << "odd rows";
  EXPECT_EQ(colourAt(2), ToQColor(GetSysColor(COLOR_HIGHLIGHT)).rgb() & 0xFFFFFF) << "the selected row";
  const int height = view->visualRect(view->model()->index(0, 0)).height();
  EXPECT_EQ(height, QFontMetrics(pane.GetFont()).height() + 10);
}

TEST_F(ListView, CheckCellsKeepTheirStateAndTheProfilersListEmptiesOnRequest) {
  CKLListRow row;
  row.AddCheckCell("on", 0x10, 1);
  row.AddCheckCell("off", 0, 0);
  row.AddCell("text");
  // Cell 0 joins 0x10 with the checked bit 0x400 to give 0x410. Indices 3 and -1 lie on either
  // side of the row and must read as zeros.
  struct Case {
    int cell, frame, state, checked;
  } cases[] = {{0, 1, 0x410, 0x400}, {1, 1, 0, 0}, {2, 0, 0, 0}, {3, 0, 0, 0}, {-1, 0, 0, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(row.GetCellFrame(c.cell), c.frame) << c.cell;
    EXPECT_EQ(row.GetCellState(c.cell), c.state) << c.cell;
    EXPECT_EQ(row.IsCellChecked(c.cell), c.checked) << c.cell;
  }
  row.CheckCell(1);
  row.CheckCell(0);
  EXPECT_EQ(row.GetCellState(1), 0x400);
  EXPECT_EQ(row.GetCellState(0), 0x410) << "checking a checked cell keeps it as it is";
  // Writing past the end must not add a cell, so the read that follows still finds nothing.
  row.SetCellText(5, "ignored");
  EXPECT_EQ(row.GetCellText(5), "");

  // The qualified name picks the profiler's own list class, not the one used in the other tests.
  profiler::CKLListView list;
  Create(list);
  for (const char* t : {"x", "y"}) list.AddRow(new CountedRow(t));
  list.DeleteAllRows();
  EXPECT_EQ(list.GetItemCount(), 0);
  EXPECT_EQ(CountedRow::alive, 0);
}

}  // namespace
