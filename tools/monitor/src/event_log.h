// The Event View: a captioned list of event lines, the newest on top, that
// keeps at most 199 lines (the 200th drops it back to the newest 100).
#pragma once

#include <QLabel>
#include <QListWidget>
#include <QString>
#include <QWidget>

// A child window with a caption over its content.
class CaptionedPane : public QWidget {
 public:
  explicit CaptionedPane(QWidget* parent);
  void SetCaption(const QString& text) { caption_->setText(text); }
  QString Caption() const { return caption_->text(); }
  void SetContent(QWidget* content);

 private:
  QLabel* caption_;
};

class EventLog {
 public:
  bool Create(QWidget* parent, int x, int y, int width, int height);
  void AddLine(const QString& text);
  void Move(int x, int y, int width, int height);
  void Clear();
  void SetTitle(const QString& text);
  void Update();

  int LineCount() const { return lines_; }
  int TotalCount() const { return total_; }
  QListWidget* List() const { return list_; }
  CaptionedPane* Pane() const { return pane_; }

 private:
  CaptionedPane* pane_ = nullptr;
  QListWidget* list_ = nullptr;
  int lines_ = 0;
  int total_ = 0;
};
