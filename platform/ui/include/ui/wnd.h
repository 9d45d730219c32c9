// Windows as the applications address them: controls found by their
// numeric identifiers (each control's object name), and their texts, values
// and states read and set as the original framework's window calls did.
#pragma once

#include <QString>
#include <QWidget>

#include <functional>

class CWnd {
 public:
  explicit CWnd(QWidget* window = nullptr) : window_(window) {}
  virtual ~CWnd() = default;

  QWidget* GetSafeHwnd() const { return window_; }
  // The control with this identifier, or null.
  QWidget* GetDlgItem(unsigned id) const;
  template <typename W>
  W* Item(unsigned id) const {
    return qobject_cast<W*>(GetDlgItem(id));
  }

  void SetWindowText(const QString& text);
  void SetDlgItemText(unsigned id, const QString& text);
  QString GetDlgItemText(unsigned id) const;
  void SetDlgItemInt(unsigned id, int value);
  void CheckDlgButton(unsigned id, int check);
  int IsDlgButtonChecked(unsigned id) const;
  void EnableDlgItem(unsigned id, bool enable);
  void ShowDlgItem(unsigned id, bool show);
  // Runs handler when the button with this identifier is clicked.
  void OnButton(unsigned id, std::function<void()> handler);
  // Runs handler every elapseMs of platform time (KL_TIME_SCALE) until
  // KillTimer; setting an identifier again replaces its timer.
  void SetTimer(unsigned id, unsigned elapseMs, std::function<void()> handler);
  void KillTimer(unsigned id);

 protected:
  void SetWindow(QWidget* window) { window_ = window; }

 private:
  QWidget* window_;
};

// Names a new control by its identifier and returns it.
template <typename W>
W* Control(unsigned id, W* widget) {
  widget->setObjectName(QString::number(id));
  return widget;
}

// Widens a top-level window (before it is shown) to show its caption whole in
// a window manager's title bar, beside the icon and the buttons there.
void FitWindowToCaption(QWidget& window);

// Widens a line edit to show its text whole, up to maxWidth pixels (a path
// the user may make as long as the field takes).
void FitFieldToText(QWidget* field, int maxWidth);

// Texts of the controls that carry one: edits, labels, buttons, group
// boxes and combo boxes (their edit text, or the selected item's text).
QString ControlText(const QWidget* control);
void SetControlText(QWidget* control, const QString& text);
