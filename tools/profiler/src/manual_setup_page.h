// The setup page of the manual wizard and settings.
#pragma once

#include "setup_page.h"

class CManualSetupPage : public CSetupPage {
 public:
  explicit CManualSetupPage(CProfilerApp& app) : CSetupPage(app, false) {}
};
