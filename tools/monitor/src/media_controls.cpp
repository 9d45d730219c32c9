/*
 * Creates labels that can be found by control id, and refills format lists from scratch so that
 * repeated calls add no duplicates.
 */
#include "media_controls.h"

#include <QVariant>

#include "ui/wnd.h"

QLabel* Label(unsigned id, const QString& text, QWidget* parent) { return Control(id, new QLabel(text, parent)); }

void FillFormats(QComboBox* combo, std::span<const VoiceFormat> formats) {
  combo->clear();
  for (const VoiceFormat& f : formats) combo->addItem(f.name, QVariant::fromValue(f.code));
}
