// The controls of one tone record as both boards' tone pages show them: the
// cycles and three frequencies, the cadence grid of three elements, and a
// user tone's event type, digit and event mask. Each page names the controls
// with its own identifiers and exchanges the record's words through them.
#pragma once

#include <QBoxLayout>
#include <QComboBox>
#include <QFormLayout>
#include <QWidget>

#include <cstdint>

#include "applets/parameter_images.h"
#include "ui/data_exchange.h"

namespace kl::applet {

struct ToneRecordControlIds {
  unsigned cycles;
  unsigned frequency[3];
  // [element][row]: the rows are on minimum, on maximum, off minimum, off maximum.
  unsigned cadence[3][4];
  const char* cadenceRows[4];
  unsigned event[6];  // in UserToneEvent order
  unsigned digit, digitLabel, eventMask;
};

// Words 3..18 of a tone record: cycles, three frequencies, twelve cadence limits.
struct ToneWords {
  uint16_t word[16] = {};
};

// The user-tone fields the page edits besides the words.
struct UserToneFields {
  ToneWords words;
  int toneId = 0, eventType = 0, eventMask = 0;
};

// "Cycles" and "Frequency (Hz) 1..3" as rows of form.
void addToneWordRows(QWidget& window, QFormLayout& form, const ToneRecordControlIds& ids);
// The cadence grid, a labelled row per limit and a column per element.
void addCadenceGrid(QWidget& window, QBoxLayout& layout, const ToneRecordControlIds& ids);
// The "Event Types " radio group, the digit row and the "Event Mask" check.
void addUserToneEventControls(QWidget& window, QBoxLayout& layout, const ToneRecordControlIds& ids);
// The digit list, each digit character as its item data.
void fillUserToneDigits(QComboBox* digits);

// Exchanges the words with their controls; frequencies are limited to
// 0..maxFrequency when it is above 0.
void exchangeToneWords(CDataExchange* dx, const ToneRecordControlIds& ids, ToneWords& words, unsigned maxFrequency);
// The event type radio and the event mask check.
void exchangeUserToneEvent(CDataExchange* dx, const ToneRecordControlIds& ids, UserToneFields& fields);

// A stored user tone into the page's fields, its digit selected in the list.
void showUserTone(const UserToneRecord& tone, UserToneFields& fields, QComboBox* digits);
// The page's fields into a user tone; its index, type and threshold words are left.
void storeUserTone(const UserToneFields& fields, const QComboBox* digits, UserToneRecord& tone);

}  // namespace kl::applet
