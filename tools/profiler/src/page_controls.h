// Controls the profiler's pages and dialogs build alike: a number edit with
// its spin, clamped to a range as it moves, and the row of a dialog's
// buttons.
#pragma once

#include <QBoxLayout>
#include <QDialog>
#include <QGridLayout>
#include <QString>

#include "ui/spin_button.h"

class QLineEdit;

// A label, an edit and its spin in one row of the grid; the spin's range is
// lower..upper.
CSpinButtonCtrl* AddSpinEdit(QWidget& window, QGridLayout* grid, int row, const QString& label, unsigned editId,
                             unsigned spinId, int lower, int upper);
// A label and an edit in one row of the grid.
QLineEdit* AddEdit(QWidget& window, QGridLayout* grid, int row, const QString& label, unsigned editId);
// A channel spin's range: 1..channelCount, or disabled with its edit when no
// channel is known.
void SetChannelRange(QWidget* window, unsigned spinId, int channelCount);

// The dialog's last row: an optional button of its own at the left, then OK
// (the default) and, when asked, Cancel at the right.
void AddButtonRow(QDialog& window, QBoxLayout* layout, bool cancel, unsigned leftId = 0, const QString& leftText = {});
