/*
 * Builds dialog controls from the table in fields_ and moves their values to and from the
 * parameter images. create makes the widgets under the ids that exchange later looks up, so it has
 * to run first. exchange works in both directions: it loads a local from the image, passes it
 * through the DDX call, and stores it back when saving. setGeneralDefaults changes the image
 * alone, so the controls show the defaults after the next loading exchange.
 */
#include "applets/param_fields.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QRadioButton>
#include <QVBoxLayout>

#include "ui/wnd.h"

namespace kl::applet {

void ParamFields::create(QDialog& window) const {
  auto* outer = qobject_cast<QVBoxLayout*>(window.layout());
  if (!outer) outer = new QVBoxLayout(&window);
  auto* form = new QFormLayout;
  outer->addLayout(form);
  for (const ParamField& f : fields_) {
    QWidget* widget = nullptr;
    switch (f.kind) {
      case FieldKind::Check:
      case FieldKind::Bit:
        form->addRow(widget = Control(f.id, new QCheckBox(f.label, &window)));
        break;
      case FieldKind::Radio: {
        auto* box = new QGroupBox(f.group, &window);
        auto* row = new QHBoxLayout(box);
        auto* buttons = new QButtonGroup(box);
        // The button for f.id comes first and stands for f.values[0], the one for f.id2 for
        // f.values[1]; exchange relies on this order.
        for (auto [id, text] : {std::pair{f.id, f.label}, std::pair{f.id2, f.label2}}) {
          auto* button = Control(id, new QRadioButton(text, box));
          buttons->addButton(button);
          row->addWidget(button);
        }
        form->addRow(widget = box);
        break;
      }
      case FieldKind::Combo: {
        auto* combo = Control(f.id, new QComboBox(&window));
        fillCombo(combo, f.list);
        form->addRow(f.label, widget = combo);
        break;
      }
      // The remaining kinds are numbers typed into a line edit and differ only in where exchange
      // stores them.
      default:
        form->addRow(f.label, widget = Control(f.id, new QLineEdit(&window)));
        break;
    }
    widget->setEnabled(f.enabled);
    widget->setVisible(f.visible);
    // A hidden field's row goes whole: no label without its field.
    if (QWidget* label = form->labelForField(widget)) label->setVisible(f.visible);
  }
}

void ParamFields::exchange(CDataExchange* dx, GeneralParams& general, MiscParams& misc) {
  const bool save = dx->m_bSaveAndValidate;
  for (size_t i = 0; i < fields_.size(); ++i) {
    const ParamField& f = fields_[i];
    // Equal limits, such as 0 and 0, mean that the field sets no range of its own.
    const bool ranged = f.minimum < f.maximum;
    auto text = [&](int& value) {
      DDX_Text(dx, f.id, value);
      if (ranged) DDV_MinMaxInt(dx, value, f.minimum, f.maximum);
    };
    switch (f.kind) {
      case FieldKind::Edit: {
        int value = general[f.index];
        text(value);
        if (save) general[f.index] = value;
        break;
      }
      case FieldKind::Check: {
        // Only a stored 1 shows as checked, and saving writes 0 or 1, so a stored 2 becomes 0.
        int value = general[f.index] == 1 ? 1 : 0;
        DDX_Check(dx, f.id, value);
        if (save) general[f.index] = value;
        break;
      }
      case FieldKind::Bit: {
        int value = (general[f.index] >> f.bit) & 1;
        DDX_Check(dx, f.id, value);
        // Replaces one bit and keeps its neighbours: with 5 stored, bit 1 and a checked box, the
        // result is 7.
        if (save) general[f.index] = (general[f.index] & ~(1 << f.bit)) | (value << f.bit);
        break;
      }
      case FieldKind::Radio: {
        // A stored value that matches neither button gives -1, which selects none; saving with
        // none selected keeps the stored value.
        int value = general[f.index] == f.values[1] ? 1 : general[f.index] == f.values[0] ? 0 : -1;
        DDX_Radio(dx, f.id, value);
        if (save && value >= 0) general[f.index] = f.values[value];
        break;
      }
      case FieldKind::Combo: {
        auto* combo = qobject_cast<QComboBox*>(dx->PrepareCtrl(f.id));
        // The current value is the fallback, so a combo without a selection leaves the parameter
        // unchanged.
        if (save)
          general[f.index] = comboValue(combo, general[f.index]);
        else
          selectComboValue(combo, general[f.index]);
        break;
      }
      case FieldKind::MiscEdit: {
        int value = misc.get(MiscField(f.index));
        DDX_Text(dx, f.id, value);
        DDV_MinMaxInt(dx, value, ranged ? f.minimum : 0, ranged ? f.maximum : 65535);
        if (save) misc.set(MiscField(f.index), unsigned(value));
        break;
      }
      case FieldKind::ActMinSilence:
      case FieldKind::ActMinNoise: {
        const bool silence = f.kind == FieldKind::ActMinSilence;
        int value = silence ? actMinSilence(general) : actMinNoise(general);
        DDX_Text(dx, f.id, value);
        // Each half has 16 bits: a larger value would spill into the other.
        DDV_MinMaxInt(dx, value, ranged ? f.minimum : 0, ranged ? f.maximum : 65535);
        if (save) {
          if (silence)
            setActMin(general, value, actMinNoise(general));
          else
            setActMin(general, actMinSilence(general), value);
        }
        break;
      }
      case FieldKind::Unstored:
        // unstored_ runs parallel to fields_, so it needs an element at this field's index. The
        // value lives there and reaches neither image.
        text(unstored_[i]);
        break;
    }
  }
}

void ParamFields::setGeneralDefaults(GeneralParams& general) const {
  const GeneralParams defaults = generalDefaults();
  for (const ParamField& f : fields_) {
    switch (f.kind) {
      // These kinds have no entry in the general image, so there is nothing to reset here.
      case FieldKind::MiscEdit:
      case FieldKind::Unstored:
        break;
      case FieldKind::Bit:
        // Other bits of the word may belong to other fields, so just this one is taken from the
        // defaults.
        general[f.index] = (general[f.index] & ~(1 << f.bit)) | (defaults[f.index] & (1 << f.bit));
        break;
      // The ActMin kinds also land here, so their f.index matters in this method although exchange
      // does not use it.
      default:
        general[f.index] = defaults[f.index];
        break;
    }
  }
}

}  // namespace kl::applet
