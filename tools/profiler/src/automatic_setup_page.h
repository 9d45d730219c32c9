// The setup page of the automatic wizard and settings.
#pragma once

#include "setup_page.h"

class CPpSetup : public CSetupPage {
 public:
  CPpSetup(SettingsBook& book, const BoardState& board) : CSetupPage(book, board, true) {}
};
