// What the media dialogs share: the longest file name they send, their
// labels with control ids, and a format list filled from a table.
#pragma once

#include <QComboBox>
#include <QLabel>
#include <QString>

#include <span>

#include "voice_formats.h"

// A file's name goes to the library as a text of at most this many characters.
inline constexpr int kMaxVoiceFileName = 127;

QLabel* Label(unsigned id, const QString& text, QWidget* parent);
// The formats' names, each with its code as the item's data.
void FillFormats(QComboBox* combo, std::span<const VoiceFormat> formats);
