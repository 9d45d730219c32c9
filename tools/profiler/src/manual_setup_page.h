// The setup page of the manual wizard and settings.
#pragma once

#include "setup_page.h"

class CManualSetupPage : public CSetupPage {
 public:
  CManualSetupPage(SettingsBook& book, const BoardState& board) : CSetupPage(book, board, false) {}
};
