// The controls and texts the switching dialogs share: the status line, the
// numbers at the start of a list line, and the directions a channel enters
// a conference group with.
#pragma once

#include <QDialog>
#include <QLineEdit>
#include <QString>

#include <cstdint>

#include "channel_state.h"

constexpr unsigned kSwitchStatusEdit = 1196;

// A status line wide enough for the longest status it shows (widest, with
// channel and slot numbers of three digits).
QLineEdit* StatusEdit(QDialog& w, unsigned id, const QString& widest);
// The number a list line begins with (a group line may carry the hold marker).
int LeadingInt(const QString& text);
// A failed call's message followed by the library's text for why it failed
// (the calling thread's last error), so that a refusal says its reason
// ("KLJoin() Function Failed : Multiplexer is not available").
QString FailedWithReason(const QString& failed);

// The directions a channel may enter a group with: name, direction number
// and the switching code the channel shows.
struct GroupDirection {
  const char* name;
  int32_t direction;
  int32_t switchCode;
};
inline constexpr GroupDirection kEnterDirections[] = {
    {"DIR_TALK", 1, kSwitchTalk},   {"DIR_LISTEN", 2, kSwitchListen},   {"DIR_BOTH", 3, kSwitchBoth},
    {"DIR_STALK", 5, kSwitchSTalk}, {"DIR_SLISTEN", 6, kSwitchSListen}, {"DIR_SBOTH", 7, kSwitchSBoth},
};
// The name of a group direction ("DIR_TALK", ...), empty for an unnamed one.
QString GroupDirectionName(int32_t direction);
