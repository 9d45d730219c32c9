// Dialog data exchange: member values to controls and back, with the
// framework's checks and messages. A refused value shows its message, puts
// the focus on its control (an edit's text selected) and ends the exchange.
#pragma once

#include <QString>
#include <QWidget>

#include <cstdint>

class CWnd;

class CDataExchange {
 public:
  CDataExchange(CWnd* window, bool saveAndValidate) : m_bSaveAndValidate(saveAndValidate), m_pDlgWnd(window) {}

  // The control with this identifier, remembered as the one a check refers to.
  QWidget* PrepareCtrl(unsigned id);
  QWidget* LastCtrl() const { return last_; }
  // Ends the exchange at the remembered control.
  [[noreturn]] void Fail();

  const bool m_bSaveAndValidate;
  CWnd* const m_pDlgWnd;

 private:
  QWidget* last_ = nullptr;
};

// Thrown by CDataExchange::Fail and caught by UpdateData.
struct DataExchangeFailed {};

void DDX_Text(CDataExchange* dx, unsigned id, int& value);
void DDX_Text(CDataExchange* dx, unsigned id, int16_t& value);
void DDX_Text(CDataExchange* dx, unsigned id, uint16_t& value);
void DDX_Text(CDataExchange* dx, unsigned id, uint8_t& value);
void DDX_Text(CDataExchange* dx, unsigned id, uint32_t& value);
void DDX_Text(CDataExchange* dx, unsigned id, QString& value);
void DDX_Check(CDataExchange* dx, unsigned id, int& value);
// The index of the checked button of the radio group whose first button
// has this identifier; -1 when none is checked.
void DDX_Radio(CDataExchange* dx, unsigned id, int& value);
void DDX_CBIndex(CDataExchange* dx, unsigned id, int& index);
void DDX_CBString(CDataExchange* dx, unsigned id, QString& value);

void DDV_MinMaxInt(CDataExchange* dx, int value, int minimum, int maximum);
void DDV_MinMaxUInt(CDataExchange* dx, uint32_t value, uint32_t minimum, uint32_t maximum);
void DDV_MaxChars(CDataExchange* dx, const QString& value, int count);
