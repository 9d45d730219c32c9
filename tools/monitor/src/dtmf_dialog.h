// The current channel's DTMF generation registers and its digit detection
// mode, read when the dialog opens and written back on OK (dialog 131).
#pragma once

#include <cstdint>

#include "register_form.h"

class ChannelRows;

// The generator's four words and the detection mode, as the form shows them.
struct DtmfSettings {
  uint16_t words[4];
  uint16_t trigger;
};

class CDtmfDlg : public CRegisterForm {
 public:
  explicit CDtmfDlg(ChannelRows& rows, QWidget* parent = nullptr);
  DtmfSettings m_settings{};

 protected:
  bool OnInitDialog() override;
  void OnOK() override;

 private:
  ChannelRows& rows_;
};
