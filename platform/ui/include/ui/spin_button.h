// An up-down control with a buddy edit, as the original framework's spin
// button: a range, optional wrapping at its ends, the buddy's text set to
// the new position after each step, and a hook that sees each step before
// it is taken and may refuse it.
#pragma once

#include <QLineEdit>
#include <QWidget>

#include <functional>

class QToolButton;

class CSpinButtonCtrl : public QWidget {
 public:
  explicit CSpinButtonCtrl(QWidget* parent = nullptr);

  // The spin control among a window's children with this identifier, or null.
  static CSpinButtonCtrl* Find(const QWidget* window, unsigned id);

  void SetBuddy(QLineEdit* buddy) { buddy_ = buddy; }
  QLineEdit* GetBuddy() const { return buddy_; }
  void SetRange(int lower, int upper);
  int Lower() const { return lower_; }
  int Upper() const { return upper_; }
  void SetWrap(bool wrap) { wrap_ = wrap; }
  // The position: the buddy's number, or the position last set when the
  // buddy holds no number within the range.
  int GetPos() const;
  void SetPos(int pos);

  // Called before each step with the position and the step (+1 up, -1
  // down); false refuses the step.
  void OnDeltaPos(std::function<bool(int pos, int delta)> hook) { deltaPos_ = std::move(hook); }
  // Called after each step with the new position.
  void OnPosChanged(std::function<void(int pos)> handler) { posChanged_ = std::move(handler); }

  // A click on the up (+1) or down (-1) arrow.
  void Step(int delta);
  QToolButton* UpButton() const { return up_; }
  QToolButton* DownButton() const { return down_; }

 private:
  QLineEdit* buddy_ = nullptr;
  QToolButton* up_;
  QToolButton* down_;
  int lower_ = 0;
  int upper_ = 100;
  int pos_ = 0;
  bool wrap_ = false;
  std::function<bool(int, int)> deltaPos_;
  std::function<void(int)> posChanged_;
};
