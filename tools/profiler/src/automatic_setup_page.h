// The setup page of the automatic wizard and settings.
#pragma once

#include "setup_page.h"

class CPpSetup : public CSetupPage {
 public:
  explicit CPpSetup(CProfilerApp& app) : CSetupPage(app, true) {}
};
