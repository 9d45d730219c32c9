#include "ui/data_exchange.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QRadioButton>

#include <limits>
#include <optional>

#include "ui/ui_services.h"
#include "ui/wnd.h"

namespace {

const char* const kEnterInteger = "Please enter an integer.";
const char* const kEnterPositive = "Please enter a positive integer.";

QString Range(int64_t minimum, int64_t maximum) {
  return QString("Please enter an integer between %1 and %2.").arg(minimum).arg(maximum);
}

// A whole number with optional sign, spaces around it allowed, nothing else.
std::optional<int64_t> ParseInteger(const QString& text) {
  const QString t = text.trimmed();
  if (t.isEmpty()) return std::nullopt;
  bool ok = false;
  const qlonglong v = t.toLongLong(&ok, 10);
  if (!ok) return std::nullopt;
  return int64_t(v);
}

[[noreturn]] void Refuse(CDataExchange* dx, const QString& message) {
  AfxMessageBox(message, MB_OK | MB_ICONEXCLAMATION);
  dx->Fail();
}

// Reads the control's text as an integer within [minimum, maximum].
int64_t ReadInteger(CDataExchange* dx, QWidget* control, int64_t minimum, int64_t maximum, const QString& notNumber,
                    const QString& outOfRange) {
  const std::optional<int64_t> v = ParseInteger(ControlText(control));
  if (!v) Refuse(dx, notNumber);
  if (*v < minimum || *v > maximum) Refuse(dx, outOfRange);
  return *v;
}

template <typename T>
void ExchangeInteger(CDataExchange* dx, unsigned id, T& value, const QString& notNumber, const QString& outOfRange) {
  QWidget* control = dx->PrepareCtrl(id);
  if (!control) return;
  if (dx->m_bSaveAndValidate) {
    value = T(
        ReadInteger(dx, control, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), notNumber, outOfRange));
  } else {
    SetControlText(control, QString::number(value));
  }
}

}  // namespace

QWidget* CDataExchange::PrepareCtrl(unsigned id) {
  last_ = m_pDlgWnd ? m_pDlgWnd->GetDlgItem(id) : nullptr;
  return last_;
}

void CDataExchange::Fail() {
  if (last_) {
    last_->setFocus();
    if (auto* edit = qobject_cast<QLineEdit*>(last_)) edit->selectAll();
  }
  throw DataExchangeFailed{};
}

void DDX_Text(CDataExchange* dx, unsigned id, int& value) {
  ExchangeInteger(dx, id, value, kEnterInteger, kEnterInteger);
}

void DDX_Text(CDataExchange* dx, unsigned id, int16_t& value) {
  ExchangeInteger(dx, id, value, kEnterInteger, Range(-32768, 32767));
}

void DDX_Text(CDataExchange* dx, unsigned id, uint16_t& value) {
  ExchangeInteger(dx, id, value, kEnterPositive, Range(0, 65535));
}

void DDX_Text(CDataExchange* dx, unsigned id, uint8_t& value) {
  ExchangeInteger(dx, id, value, Range(0, 255), Range(0, 255));
}

void DDX_Text(CDataExchange* dx, unsigned id, uint32_t& value) {
  ExchangeInteger(dx, id, value, kEnterPositive, kEnterPositive);
}

void DDX_Text(CDataExchange* dx, unsigned id, QString& value) {
  QWidget* control = dx->PrepareCtrl(id);
  if (!control) return;
  if (dx->m_bSaveAndValidate)
    value = ControlText(control);
  else
    SetControlText(control, value);
}

void DDX_Check(CDataExchange* dx, unsigned id, int& value) {
  auto* button = qobject_cast<QAbstractButton*>(dx->PrepareCtrl(id));
  if (!button) return;
  auto* box = qobject_cast<QCheckBox*>(button);
  if (dx->m_bSaveAndValidate) {
    value = box && box->checkState() == Qt::PartiallyChecked ? 2 : button->isChecked() ? 1 : 0;
  } else if (box && value == 2) {
    box->setTristate(true);
    box->setCheckState(Qt::PartiallyChecked);
  } else {
    button->setChecked(value == 1);
  }
}

void DDX_Radio(CDataExchange* dx, unsigned id, int& value) {
  auto* first = qobject_cast<QAbstractButton*>(dx->PrepareCtrl(id));
  if (!first) return;
  QList<QAbstractButton*> buttons;
  if (QButtonGroup* group = first->group())
    buttons = group->buttons();
  else
    buttons = {first};
  if (dx->m_bSaveAndValidate) {
    value = -1;
    for (int i = 0; i < buttons.size(); ++i)
      if (buttons[i]->isChecked()) value = i;
    return;
  }
  QButtonGroup* group = first->group();
  const bool exclusive = group && group->exclusive();
  if (exclusive) group->setExclusive(false);  // lets "none checked" be shown
  for (int i = 0; i < buttons.size(); ++i) buttons[i]->setChecked(i == value);
  if (exclusive) group->setExclusive(true);
}

void DDX_CBIndex(CDataExchange* dx, unsigned id, int& index) {
  auto* combo = qobject_cast<QComboBox*>(dx->PrepareCtrl(id));
  if (!combo) return;
  if (dx->m_bSaveAndValidate)
    index = combo->currentIndex();
  else
    combo->setCurrentIndex(index >= 0 && index < combo->count() ? index : -1);
}

void DDX_CBString(CDataExchange* dx, unsigned id, QString& value) {
  auto* combo = qobject_cast<QComboBox*>(dx->PrepareCtrl(id));
  if (!combo) return;
  if (dx->m_bSaveAndValidate) {
    value = combo->currentText();
    return;
  }
  if (combo->isEditable()) {
    combo->setEditText(value);
    return;
  }
  // The first item that begins with the text, whatever its case.
  int found = -1;
  for (int i = 0; i < combo->count() && found < 0; ++i)
    if (combo->itemText(i).startsWith(value, Qt::CaseInsensitive)) found = i;
  combo->setCurrentIndex(found);
}

void DDV_MinMaxInt(CDataExchange* dx, int value, int minimum, int maximum) {
  if (dx->m_bSaveAndValidate && (value < minimum || value > maximum)) Refuse(dx, Range(minimum, maximum));
}

void DDV_MinMaxUInt(CDataExchange* dx, uint32_t value, uint32_t minimum, uint32_t maximum) {
  if (dx->m_bSaveAndValidate && (value < minimum || value > maximum)) Refuse(dx, Range(minimum, maximum));
}

void DDV_MaxChars(CDataExchange* dx, const QString& value, int count) {
  if (!dx->m_bSaveAndValidate) {
    // The edit of the preceding exchange takes no more than that.
    if (auto* edit = qobject_cast<QLineEdit*>(dx->LastCtrl())) edit->setMaxLength(count);
    return;
  }
  if (value.size() > count) Refuse(dx, QString("Please enter no more than %1 characters.").arg(count));
}
