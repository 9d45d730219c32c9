// The monitor's display texts: event names, termination descriptions,
// call-progress results, channel functions and line-status bits.
#pragma once

#include <QString>

#include <cstdint>
#include <vector>

struct TermText {
  int code = 0;
  QString text;
};

// The event's name (padded to 18), empty for a code without one.
QString EventName(uint32_t code);
// Whether the code is in one of the two named ranges (0-76, 129-160).
bool HasEventTable(uint32_t code);
// The termination descriptions, in their table order.
std::vector<TermText> BuildTermTexts();
// The first description of the code, "NONE" when there is none.
QString EventDescription(const std::vector<TermText>& texts, uint32_t code);
// The call-progress result of a sub-code of EVT_CPM_STOP; empty for others.
QString CpmResult(uint32_t subCode);
bool IsCpmSubTerm(uint32_t value);
// Status word 2's function.
QString ChannelFunctionText(uint32_t code);
// Status word 1's line-status names, joined by " | ".
QString LineStatusText(uint32_t word);
// The 8-letter word of the low byte of status word 8.
QString LineFlagsText(uint32_t word);
// A caller-ID message as read digit by digit: its printable characters as
// they are, each control byte of its framing (message type, lengths,
// parameter types) as its value in hexadecimal, "<80>".
QString CallerIdText(const std::vector<uint8_t>& bytes);
