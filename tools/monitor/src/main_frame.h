// The monitor's main window: the frame with its status bar, and the view
// split by hand into the channel list (top), the Event View (bottom left)
// and the status pane (bottom right).
#pragma once

#include <QCloseEvent>
#include <QLabel>
#include <QMainWindow>
#include <QResizeEvent>
#include <QWidget>

#include <functional>

class CaptionedPane;
class CKLListView;
class CStatusListCtrl;
class CommandTarget;
class EventLog;

// The panes the view lays out: the monitor's bookkeeping fills them.
struct ChanscopePanes {
  EventLog& eventView;
  CStatusListCtrl& statusPane;
  CKLListView& channelList;
};

class CChanscopeView : public QWidget {
 public:
  CChanscopeView(const ChanscopePanes& panes, QWidget* parent);
  // Reads the bus type (0 PCI, 1 ISA), sets the document title from it and gives it.
  int OnInitialUpdate();
  CaptionedPane* ChannelPane() const { return channelPane_; }
  CaptionedPane* StatusPane() const { return statusPane_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  int StatusPaneNeed() const;

 private:
  void OnCreate();
  void OnSize();
  ChanscopePanes panes_;
  CaptionedPane* channelPane_ = nullptr;
  CaptionedPane* statusPane_ = nullptr;
};

class CMainFrame : public QMainWindow {
 public:
  CMainFrame(const ChanscopePanes& panes, CommandTarget& commands);
  CChanscopeView* View() const { return view_; }
  void SetDocumentTitle(const QString& title);
  // Runs before the window and its panes go.
  std::function<void()> onClose;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  CChanscopeView* view_;
  QLabel* message_;
};
