/*
 * Gives a window access to its controls by number: a control is found by its object name, the id
 * in decimal, and its text, check mark or state is then read or set according to its Qt class. A
 * missing window or control makes a setter do nothing and a getter return an empty or zero value.
 * Timers hang on the window in the same way, under names of their own, and two helpers widen
 * windows and fields to fit their text.
 */
#include "ui/wnd.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTimer>

#include <algorithm>
#include <chrono>

#include "kl/clock.h"

namespace {

// The prefix keeps timer 5 apart from control 5, whose name is just the number.
QString TimerName(unsigned id) { return "timer:" + QString::number(id); }

}  // namespace

#include <algorithm>

QWidget* CWnd::GetDlgItem(unsigned id) const {
  if (!window_) return nullptr;
  return window_->findChild<QWidget*>(QString::number(id));
}

void CWnd::SetWindowText(const QString& text) {
  if (window_) window_->setWindowTitle(text);
}

void FitWindowToCaption(QWidget& window) {
  // The title bar's icon, its three buttons and their margins.
  constexpr int kTitleBarChrome = 120;
  // A caption 300 pixels wide needs 420: a window of 360 grows to that, and a wider one is left
  // alone.
  const int need = QFontMetrics(QApplication::font()).horizontalAdvance(window.windowTitle()) + kTitleBarChrome;
  // The size it opens at, widened: its layout keeps setting its smallest size.
  if (!window.testAttribute(Qt::WA_Resized)) window.adjustSize();
  if (window.width() < need) window.resize(need, window.height());
}

void FitFieldToText(QWidget* field, int maxWidth) {
  auto* edit = qobject_cast<QLineEdit*>(field);
  if (!edit) return;
  // The frame and the edit's own margins around the text.
  constexpr int kMargins = 16;
  // With text 200 pixels wide the field asks for 216, or for maxWidth if that is less. A larger
  // minimum already set is kept.
  const int need = std::min(edit->fontMetrics().horizontalAdvance(edit->text()) + kMargins, maxWidth);
  if (edit->minimumWidth() < need) edit->setMinimumWidth(need);
}

QString ControlText(const QWidget* control) {
  if (auto* edit = qobject_cast<const QLineEdit*>(control)) return edit->text();
  if (auto* text = qobject_cast<const QPlainTextEdit*>(control)) return text->toPlainText();
  if (auto* label = qobject_cast<const QLabel*>(control)) return label->text();
  if (auto* button = qobject_cast<const QAbstractButton*>(control)) return button->text();
  if (auto* group = qobject_cast<const QGroupBox*>(control)) return group->title();
  if (auto* combo = qobject_cast<const QComboBox*>(control)) return combo->currentText();
  return {};
}

void SetControlText(QWidget* control, const QString& text) {
  if (auto* edit = qobject_cast<QLineEdit*>(control))
    edit->setText(text);
  else if (auto* plain = qobject_cast<QPlainTextEdit*>(control))
    plain->setPlainText(text);
  else if (auto* label = qobject_cast<QLabel*>(control))
    label->setText(text);
  else if (auto* button = qobject_cast<QAbstractButton*>(control))
    button->setText(text);
  else if (auto* group = qobject_cast<QGroupBox*>(control))
    group->setTitle(text);
  else if (auto* combo = qobject_cast<QComboBox*>(control)) {
    if (combo->isEditable())
      combo->setEditText(text);
    else
      combo->setCurrentIndex(combo->findText(text));
  }
}

void CWnd::SetDlgItemText(unsigned id, const QString& text) {
  if (QWidget* c = GetDlgItem(id)) SetControlText(c, text);
}

QString CWnd::GetDlgItemText(unsigned id) const {
  const QWidget* c = GetDlgItem(id);
  return c ? ControlText(c) : QString();
}

void CWnd::SetDlgItemInt(unsigned id, int value) { SetDlgItemText(id, QString::number(value)); }

void CWnd::CheckDlgButton(unsigned id, int check) {
  if (auto* b = Item<QAbstractButton>(id)) b->setChecked(check != 0);
}

int CWnd::IsDlgButtonChecked(unsigned id) const {
  auto* b = Item<QAbstractButton>(id);
  return b && b->isChecked() ? 1 : 0;
}

void CWnd::EnableDlgItem(unsigned id, bool enable) {
  if (QWidget* c = GetDlgItem(id)) c->setEnabled(enable);
}

void CWnd::ShowDlgItem(unsigned id, bool show) {
  if (QWidget* c = GetDlgItem(id)) c->setVisible(show);
}

void CWnd::OnButton(unsigned id, std::function<void()> handler) {
  // Each call adds a handler beside the earlier ones; the connection ends with the button.
  if (auto* b = Item<QAbstractButton>(id))
    QObject::connect(b, &QAbstractButton::clicked, b, [h = std::move(handler)] { h(); });
}

void CWnd::SetTimer(unsigned id, unsigned elapseMs, std::function<void()> handler) {
  if (!window_) return;
  // A timer with the same id is replaced, not doubled.
  KillTimer(id);
  auto* timer = new QTimer(window_);
  timer->setObjectName(TimerName(id));
  const auto machine =
      std::chrono::duration_cast<std::chrono::milliseconds>(kl::clock::machineDuration(uint64_t(elapseMs) * 10000));
  // At least 1, because a zero interval would fire on every pass of the event loop.
  timer->setInterval(std::max<int>(1, int(machine.count())));
  QObject::connect(timer, &QTimer::timeout, window_, [h = std::move(handler)] { h(); });
  timer->start();
}

void CWnd::KillTimer(unsigned id) {
  if (!window_) return;
  // Direct children only, so a timer with the same id in a nested window is not stopped.
  if (auto* timer = window_->findChild<QTimer*>(TimerName(id), Qt::FindDirectChildrenOnly)) {
    // The handler may be the one killing its own timer: the object goes later.
    timer->stop();
    // Without its name the dying timer can't be found by a SetTimer or KillTimer that comes before
    // its deletion.
    timer->setObjectName(QString());
    timer->deleteLater();
  }
}
