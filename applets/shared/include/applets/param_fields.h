// Pages made of GENERAL_PARAMS and MISC_PARAMS fields: a table names each
// field's control, label, kind and range; the controls are built from it and
// exchanged with the images by the framework's data exchange.
#pragma once

#include <QDialog>

#include <span>
#include <vector>

#include "applets/page_lists.h"
#include "applets/parameter_images.h"
#include "ui/data_exchange.h"

namespace kl::applet {

enum class FieldKind {
  Edit,           // a signed GENERAL_PARAMS dword
  Check,          // a dword of 1 or 0
  Radio,          // a dword chosen by a pair of radio buttons (values 0, 1 unless given)
  Bit,            // one bit of a dword, as a check box
  Combo,          // a dword chosen from a list of values
  MiscEdit,       // a 16-bit MISC_PARAMS field
  ActMinSilence,  // the low 16 bits of dword 41
  ActMinNoise,    // the high 16 bits of dword 41
  Unstored,       // an edit that is validated and never stored
};

struct ParamField {
  FieldKind kind;
  unsigned id;
  const char* label;
  size_t index = 0;  // the dword, or the MISC_PARAMS byte offset
  int minimum = 0;   // a range is checked when minimum < maximum
  int maximum = 0;
  std::span<const ListEntry> list = {};
  int bit = 0;
  unsigned id2 = 0;  // the second radio button, its label, and the pair's caption
  const char* label2 = nullptr;
  const char* group = nullptr;
  int values[2] = {0, 1};  // what the first and the second radio button store
  bool enabled = true;
  bool visible = true;
};

class ParamFields {
 public:
  explicit ParamFields(std::span<const ParamField> fields) : fields_(fields), unstored_(fields.size(), 0) {}

  // Adds the controls to a form in the window's layout.
  void create(QDialog& window) const;
  // Images to controls, or controls validated into the images.
  void exchange(CDataExchange* dx, GeneralParams& general, MiscParams& misc);
  // The GENERAL_PARAMS defaults of the table's dwords.
  void setGeneralDefaults(GeneralParams& general) const;

 private:
  std::span<const ParamField> fields_;
  std::vector<int> unstored_;
};

}  // namespace kl::applet
