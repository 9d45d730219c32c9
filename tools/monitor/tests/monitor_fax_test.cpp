// CHANSCOPE's fax dialogs: the transfer parameters kept between openings,
// the station identifier's field, the status texts, and what the dialogs
// show when the channel's driver refuses a fax request.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include <cstring>

#include "commands.h"
#include "dialog_commands.h"
#include "fax_identifier.h"
#include "fax_info_dialog.h"
#include "fax_param_dialog.h"
#include "fax_status_dialog.h"
#include "fax_transfer_dialog.h"
#include "kl/packed.h"
#include "monitor_fixture.h"

namespace {

using chanscope_testing::Monitor;
using Messages = std::vector<std::string>;

// Drives the fax dialogs from scripts instead of a user: a test sets ui_.script, runs DoModal(),
// and the script works on the open dialog through controls found by object name, which is the
// decimal control id. Afterwards the test compares the texts the script noted, the message boxes
// recorded in ui_.messages and the values kept in monitor_. Two tests need no dialog and call the
// identifier and status text functions directly. Most dialogs are built by hand rather than
// through a command, because the commands stop at a board without the fax feature.
QString Text(QDialog& d, unsigned id) { return d.findChild<QLineEdit*>(QString::number(id))->text(); }
void Type(QDialog& d, unsigned id, const QString& text) { d.findChild<QLineEdit*>(QString::number(id))->setText(text); }
void Click(QDialog& d, unsigned id) { d.findChild<QAbstractButton*>(QString::number(id))->click(); }
// findText() needs the exact item text, blanks included: "7.70mm" has none, "3.85 mm" has one. A
// text that is not in the list gives index -1, which leaves the combo with no selection instead of
// failing here.
void Choose(QDialog& d, unsigned id, const QString& text) {
  auto* combo = d.findChild<QComboBox*>(QString::number(id));
  combo->setCurrentIndex(combo->findText(text));
}

// Takes the length from the array, not from a terminator, so padding blanks and zero bytes take
// part in the comparison.
std::string FieldText(const FaxIdentifier& f) { return std::string(f.data(), f.size()); }

TEST(FaxIdentifier, TextsAreRightAlignedInTwentyBytesAndReadBackWithoutBlanks) {
  // Four characters leave 16 of the 20 bytes, and the blanks go in front.
  EXPECT_EQ(FieldText(*FaxIdentifierField("1234")), std::string(16, ' ') + "1234");
  EXPECT_EQ(FieldText(*FaxIdentifierField("")), std::string(20, ' '));
  EXPECT_EQ(FieldText(*FaxIdentifierField("12345678901234567890")), "12345678901234567890");
  // 21 characters do not fit the field; the result is empty, not a shortened identifier.
  EXPECT_FALSE(FaxIdentifierField("123456789012345678901").has_value());

  EXPECT_EQ(FaxIdentifierText(*FaxIdentifierField("1234")), "1234");
  // A field filled to its end is read to its end, never past it.
  EXPECT_EQ(FaxIdentifierText(*FaxIdentifierField("12345678901234567890")), "12345678901234567890");
  FaxIdentifier stopped{};
  // Seven bytes are copied: two blanks, "55", a zero byte and "99"; the other 13 stay zero.
  // Reading has to drop the blanks and stop at the first zero, so "99" must not show up.
  std::memcpy(stopped.data(),
              "  55\0"
              "99",
              7);
  EXPECT_EQ(FaxIdentifierText(stopped), "55");
}

TEST(FaxStatusText, ValuesShowTheirAttributesTexts) {
  // A value outside a request's known texts gives an empty string, as 4 does for request 3, while
  // requests 6, 11 and 12 show the number itself. 65535 checks that the 16-bit value is shown
  // unsigned.
  const std::tuple<int, uint16_t, const char*> cases[] = {
      {3, 0, "2400 bps"}, {3, 3, "7200 bps"},        {3, 4, ""},    {4, 2, "2432 pixels per line"},
      {4, 3, ""},         {5, 1, "High Resolution"}, {6, 12, "12"}, {8, 2, "Receiver"},
      {11, 0, "0"},       {12, 65535, "65535"},      {7, 1, ""}};
  for (const auto& [request, value, text] : cases)
    EXPECT_EQ(FaxStatusText(request, value), text) << request << "/" << value;
}

using MonitorFax = Monitor;

TEST_F(MonitorFax, TheStructureDialogsKeepTheirChoicesAndStartNothing) {
  struct Case {
    int mode;
    bool start;
    const char* caption;
  } const captions[] = {{kOpReceiveFax, true, "Receive Fax  "},
                        {kOpReceiveFax, false, "Fax In Structure "},
                        {kOpSendFax, true, "Send Fax "},
                        {kOpSendFax, false, "Fax Out Structure "}};
  // The four openings press no button, so each one must still find the start values. The captions
  // are compared with their trailing blanks.
  for (const Case& c : captions) {
    QString caption, shown;
    ui_.script = [&](QDialog& d) {
      caption = d.windowTitle();
      shown = Text(d, 1064) + "|" + d.findChild<QComboBox*>("1020")->currentText();
    };
    // The dialog gets the receive and the send block together; SetMode() and SetStart() must come
    // before DoModal(), since they decide the caption.
    CFaxTransferDlg dlg(*monitor_, FaxTexts(), monitor_->m_mediaDefaults.faxReceive, monitor_->m_mediaDefaults.faxSend);
    dlg.SetMode(c.mode);
    dlg.SetStart(c.start);
    dlg.DoModal();
    EXPECT_EQ(caption, c.caption);
    EXPECT_EQ(shown, "Fax.Raw|1728 Pix/215mm");
  }

  ui_.script = [](QDialog& d) {
    Type(d, 1064, "in.tif");
    Choose(d, 1065, "KLFAX_TIFF");
    Choose(d, 1037, "7.70mm");
    Choose(d, 1014, "Unlimited");
    Choose(d, 1020, "2432 Pix/303mm");
    Click(d, IDOK);
  };
  // SetStart() is not called, so OK stores the choices and sends nothing; a refused request would
  // have left a message.
  CFaxTransferDlg in(*monitor_, FaxTexts(), monitor_->m_mediaDefaults.faxReceive, monitor_->m_mediaDefaults.faxSend);
  in.SetMode(kOpReceiveFax);
  in.DoModal();
  const KLFAX_IO_CONTROL& receive = monitor_->m_mediaDefaults.faxReceive;
  // Each combo is stored as a number in the receive block, while the texts kept in the monitor are
  // the words the user chose.
  EXPECT_EQ(kl::value(receive.datatype), 1u);
  EXPECT_EQ(kl::value(receive.resln), 2u);
  EXPECT_EQ(kl::value(receive.length), 2u);
  EXPECT_EQ(kl::value(receive.width), 3u);
  EXPECT_EQ(monitor_->m_faxFile, "in.tif");
  EXPECT_EQ(monitor_->m_faxWidth, "2432 Pix/303mm");
  EXPECT_EQ(monitor_->m_faxFormat, "KLFAX_TIFF");
  EXPECT_TRUE(ui_.messages.empty());

  // The next opening shows them; Cancel keeps them.
  QString shown;
  ui_.script = [&](QDialog& d) {
    shown = Text(d, 1064) + "|" + d.findChild<QComboBox*>("1037")->currentText();
    Choose(d, 1037, "3.85 mm");
    Click(d, IDCANCEL);
  };
  // A send dialog after a receive dialog: the file name and the texts are shared by both
  // directions, so it opens with what the receive dialog stored.
  CFaxTransferDlg out(*monitor_, FaxTexts(), monitor_->m_mediaDefaults.faxReceive, monitor_->m_mediaDefaults.faxSend);
  out.SetMode(kOpSendFax);
  out.DoModal();
  EXPECT_EQ(shown, "in.tif|7.70mm");
  // The script had switched the combo to "3.85 mm" before Cancel, so the old text here proves that
  // the choice was dropped.
  EXPECT_EQ(monitor_->m_faxResolution, "7.70mm");
}

// The drivers of this system take no fax request: each dialog says so and
// shows nothing it did not read.
TEST_F(MonitorFax, RefusedFaxRequestsAreReportedAndShowNothing) {
  // Starts with a text the dialog would not show, so that an empty result proves the script ran
  // and read an empty field.
  QString identifier = "unset";
  ui_.script = [&](QDialog& d) { identifier = Text(d, 1199); };
  CFaxParamDlg param(*monitor_);
  param.DoModal();
  EXPECT_EQ(identifier, "");
  EXPECT_EQ(ui_.messages, Messages{"Error in KLFaxGetParam"});

  ui_.messages.clear();
  std::vector<unsigned> checked;
  // The buttons are read after the click, when the request has been refused: the choice moves to
  // 1203 even so, and the value field stays empty.
  ui_.script = [&](QDialog& d) {
    Click(d, 1203);
    for (unsigned id : {1200, 1201, 1202, 1203, 1204, 1206, 1207})
      if (d.findChild<QRadioButton*>(QString::number(id))->isChecked()) checked.push_back(id);
    EXPECT_EQ(Text(d, 1208), "");
  };
  CFaxStatusDlg status(*monitor_);
  status.DoModal();
  EXPECT_EQ(checked, std::vector<unsigned>{1203});
  // The messages were cleared before this dialog was made, so both reports belong to it, although
  // the script clicks just once.
  EXPECT_EQ(ui_.messages, Messages(2, "Error in KLFaxGetStatus"));

  ui_.messages.clear();
  ui_.script = [](QDialog& d) { Click(d, IDOK); };
  CFaxTransferDlg send(*monitor_, FaxTexts(), monitor_->m_mediaDefaults.faxReceive, monitor_->m_mediaDefaults.faxSend);
  send.SetMode(kOpSendFax);
  send.SetStart(true);
  send.DoModal();
  EXPECT_EQ(ui_.messages, Messages{"KLSendFax() Failed .."});
  // A refused send must not leave the channel marked as sending.
  EXPECT_NE(monitor_->State(1)->operation, kOpSendFax);
}

// The default world's board has no fax feature: every fax command stops.
TEST_F(MonitorFax, FaxCommandsNeedABoardWithTheFaxFeature) {
  bool opened = false;
  ui_.script = [&](QDialog&) { opened = true; };
  // These go through the command table, where the feature is checked before a dialog is made.
  // Seven commands give seven messages, and the script, which would note an opened dialog, must
  // not run.
  for (unsigned id : {ID_SEND_FAX, ID_RECEIVE_FAX, ID_FAX_IN_STRUCTURE, ID_FAX_OUT_STRUCTURE, ID_FAX_INFO, ID_FAX_PARAM,
                      ID_FAX_STATUS})
    monitor_->m_commands->Run(id);
  EXPECT_FALSE(opened);
  EXPECT_EQ(ui_.messages, Messages(7, "This Channel does not support Fax Feature.."));
}

TEST_F(MonitorFax, TheChannelInformationKeepsWhatItWasGiven) {
  ui_.script = [](QDialog& d) {
    EXPECT_EQ(d.windowTitle(), "FAX CHANINFO");
    Type(d, 1069, "5551234");
    Type(d, 1070, "1");
    Type(d, 1074, "2");
    Click(d, IDOK);
  };
  // OK writes into the block handed over here, which belongs to the monitor and outlives the
  // dialog.
  CFaxInfoDlg info(*monitor_, monitor_->m_mediaDefaults.faxInfo);
  info.DoModal();
  const KLFAX_INFO& kept = monitor_->m_mediaDefaults.faxInfo;
  EXPECT_EQ(kept.transmitter_receiver, 1);
  EXPECT_EQ(kept.recording_length, 2);
  // The script does not type a channel number; the 1 is there without it.
  EXPECT_EQ(kept.channel_number, 1);
  EXPECT_EQ(kept.phone_number[0], u'5');
  // The number is held as 16-bit characters: "5551234" fills places 0 to 6, and place 7 ends it.
  EXPECT_EQ(kept.phone_number[7], 0);

  QString phone;
  ui_.script = [&](QDialog& d) { phone = Text(d, 1069); };
  // A second dialog on the same block has to turn the stored characters back into the text that
  // was typed.
  CFaxInfoDlg again(*monitor_, monitor_->m_mediaDefaults.faxInfo);
  again.DoModal();
  EXPECT_EQ(phone, "5551234");
}

}  // namespace
