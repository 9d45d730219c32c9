// A dialog that shows a register record's fields in edits, one per field,
// each checked against its range when taken back: the fields are a table
// of edit, label, byte offset in the record, width and range.
#pragma once

#include <QString>

#include <cstddef>
#include <span>
#include <vector>

#include "ui/dialog.h"

class QBoxLayout;

struct RegisterField {
  enum Kind { kWord, kSignedWord, kChar };
  unsigned id;
  const char* label;
  const char* unit;  // shown after the edit, or null
  size_t offset;     // byte offset of the 16-bit field in the record
  Kind kind;
  int minimum, maximum;  // unused for kChar
  const char* group;     // the group box it sits in, or null
};

// The largest value of a register word.
inline constexpr int kRegisterWordMax = 65535;

// A word field that takes any 16-bit value.
constexpr RegisterField WordField(unsigned id, const char* label, const char* unit, size_t offset,
                                  const char* group = nullptr) {
  return {id, label, unit, offset, RegisterField::kWord, 0, kRegisterWordMax, group};
}

class CRegisterForm : public CDialog {
 public:
  CRegisterForm(unsigned templateId, const char* caption, std::span<const RegisterField> fields,
                QWidget* parent = nullptr);

  // One member per field: the number, or the one-character text.
  std::vector<int> m_values;
  std::vector<QString> m_texts;

 protected:
  void CreateControls(QDialog& window) override;
  void DoDataExchange(CDataExchange* dx) override;

  // The edits of the table in their groups, added to the layout.
  void AddFields(QDialog& window, QBoxLayout* layout);
  void ExchangeFields(CDataExchange* dx);
  // Record bytes to members, and members into the record (its other bytes kept).
  void ShowRecord(const void* record);
  void TakeRecord(void* record) const;

 private:
  const char* caption_;
  std::span<const RegisterField> fields_;
};
