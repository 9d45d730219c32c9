/*
 * Builds a dialog from a table of register fields and carries values between a raw record, the
 * members and the edits. ShowRecord decodes record bytes into m_values and m_texts, ExchangeFields
 * moves those to or from the edits, and TakeRecord encodes them back. Table, numbers and texts
 * share one index, whichever kind a field has.
 */
#include "register_form.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include <cstdint>
#include <cstring>

#include "dialog_buttons.h"

namespace {

// Ungrouped fields beyond this many go into a second column.
constexpr size_t kColumnRows = 11;
constexpr int kGroupsPerRow = 3;

QWidget* FieldRow(QWidget* parent, const RegisterField& f) {
  auto* row = new QWidget(parent);
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(0, 0, 0, 0);
  // The id goes to the edit and not to the row widget around it, since the exchange addresses the
  // edit by that id.
  h->addWidget(Control(f.id, new QLineEdit(row)));
  if (f.unit) h->addWidget(new QLabel(f.unit, row));
  return row;
}

}  // namespace

// Both vectors get an entry per field, so index i is valid in each. The span does not own the
// table, which must outlive the form.
CRegisterForm::CRegisterForm(unsigned templateId, const char* caption, std::span<const RegisterField> fields,
                             QWidget* parent)
    : CDialog(templateId, parent),
      m_values(fields.size(), 0),
      m_texts(fields.size()),
      caption_(caption),
      fields_(fields) {}

void CRegisterForm::CreateControls(QDialog& w) {
  auto* layout = new QVBoxLayout(&w);
  AddFields(w, layout);
  AddAutoDefaultOkCancel(w, layout);
}

void CRegisterForm::AddFields(QDialog& w, QBoxLayout* layout) {
  w.setWindowTitle(caption_);
  std::vector<const RegisterField*> loose;
  // Groups side by side, a few to a row, so that the form stays low.
  QHBoxLayout* groups = nullptr;
  int inRow = 0;
  for (size_t i = 0; i < fields_.size();) {
    const RegisterField& f = fields_[i];
    if (!f.group) {
      loose.push_back(&f);
      ++i;
      continue;
    }
    auto* box = new QGroupBox(f.group, &w);
    auto* form = new QFormLayout(box);
    // Takes the run of neighbours with the same group name. The first field matches itself, so i
    // moves on at least once and the outer loop ends.
    for (; i < fields_.size() && fields_[i].group && std::strcmp(fields_[i].group, f.group) == 0; ++i)
      form->addRow(fields_[i].label, FieldRow(box, fields_[i]));
    if (!groups || inRow == kGroupsPerRow) {
      layout->addLayout(groups = new QHBoxLayout);
      inRow = 0;
    }
    groups->addWidget(box);
    ++inRow;
  }
  if (loose.empty()) return;
  auto* columns = new QHBoxLayout;
  QFormLayout* form = nullptr;
  for (size_t i = 0; i < loose.size(); ++i) {
    // With 22 loose fields, a column starts at i = 0 and at i = 11.
    if (i % kColumnRows == 0) columns->addLayout(form = new QFormLayout);
    form->addRow(loose[i]->label, FieldRow(&w, *loose[i]));
  }
  layout->addLayout(columns);
}

void CRegisterForm::DoDataExchange(CDataExchange* dx) { ExchangeFields(dx); }

void CRegisterForm::ExchangeFields(CDataExchange* dx) {
  for (size_t i = 0; i < fields_.size(); ++i) {
    const RegisterField& f = fields_[i];
    if (f.kind == RegisterField::kChar) {
      DDX_Text(dx, f.id, m_texts[i]);
    } else {
      DDX_Text(dx, f.id, m_values[i]);
      DDV_MinMaxInt(dx, m_values[i], f.minimum, f.maximum);
    }
  }
}

void CRegisterForm::ShowRecord(const void* record) {
  const auto* bytes = static_cast<const uint8_t*>(record);
  for (size_t i = 0; i < fields_.size(); ++i) {
    const RegisterField& f = fields_[i];
    uint16_t word = 0;
    // Copying bytes avoids any alignment demand on the record. The word 0xFFDD becomes -35 as a
    // signed word and 65501 as a plain one; a character uses the low byte.
    std::memcpy(&word, bytes + f.offset, sizeof word);
    if (f.kind == RegisterField::kChar)
      m_texts[i] = (word & 0xFF) ? QString(QChar(char16_t(word & 0xFF))) : QString();
    else
      m_values[i] = f.kind == RegisterField::kSignedWord ? int(int16_t(word)) : int(word);
  }
}

void CRegisterForm::TakeRecord(void* record) const {
  auto* bytes = static_cast<uint8_t*>(record);
  for (size_t i = 0; i < fields_.size(); ++i) {
    const RegisterField& f = fields_[i];
    // A character field takes the first character of its text, 0 when empty.
    const uint16_t word = f.kind == RegisterField::kChar
                              ? uint16_t(m_texts[i].isEmpty() ? 0 : m_texts[i].toLatin1().at(0) & 0xFF)
                              : uint16_t(m_values[i]);
    // Writes both bytes, so a character field's high byte becomes 0: "A" is stored as 0x0041.
    std::memcpy(bytes + f.offset, &word, sizeof word);
  }
}
