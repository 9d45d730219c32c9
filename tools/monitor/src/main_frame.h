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

class CChanscopeApp;
class CaptionedPane;

class CChanscopeView : public QWidget {
 public:
  CChanscopeView(CChanscopeApp& app, QWidget* parent);
  // Sets the document title from the bus type.
  void OnInitialUpdate();
  CaptionedPane* ChannelPane() const { return channelPane_; }
  CaptionedPane* StatusPane() const { return statusPane_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  int StatusPaneNeed() const;

 private:
  void OnCreate();
  void OnSize();
  CChanscopeApp& app_;
  CaptionedPane* channelPane_ = nullptr;
  CaptionedPane* statusPane_ = nullptr;
};

class CMainFrame : public QMainWindow {
 public:
  explicit CMainFrame(CChanscopeApp& app);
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
