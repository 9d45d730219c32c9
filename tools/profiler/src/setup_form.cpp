/*
 * Builds one setup form in two layouts and moves its values between the controls and the settings
 * held in the book. Create adds the controls, Init sets the spin ranges from the board, Show
 * repairs stored channels, Exchange copies in either direction, and Store hands the result to the
 * tests and saves it. automatic_ chooses the layout, and Init and Exchange follow the same choice
 * so that they address only controls that Create has made.
 */
#include "setup_form.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QVBoxLayout>

#include "board_state.h"
#include "page_controls.h"
#include "settings_book.h"

namespace {

// The settings keep the index into this list, 0 for public and 1 for PBX, so reordering it would
// change what stored values mean.
const QStringList kNetworks = {"Public Network", "PBX Network"};

QComboBox* AddNetwork(QWidget& w, QGridLayout* grid, int row, unsigned id) {
  grid->addWidget(new QLabel("Telephone Network:", &w), row, 0);
  auto* combo = Control(id, new QComboBox(&w));
  combo->addItems(kNetworks);
  grid->addWidget(combo, row, 1);
  return combo;
}

}  // namespace

void SetupForm::Create(QDialog& w) {
  auto* layout = new QVBoxLayout(&w);
  auto* from = new QGroupBox(automatic_ ? "Phone Number to Dial from" : "Channel", &w);
  auto* fromGrid = new QGridLayout(from);
  AddEdit(w, fromGrid, 0, "Prefix:", IDC_MY_PREFIX);
  AddEdit(w, fromGrid, 1, "Number:", IDC_MY_PHONE);
  AddSpinEdit(w, fromGrid, 2, "Channel for dialing:", IDC_CHANNEL, IDC_CHANNEL_SPIN, 1, 1);
  layout->addWidget(from);
  if (automatic_) {
    const struct {
      const char* title;
      const char* channelLabel;
      unsigned prefix, phone, network, channel, spin;
    } sets[] = {
        {"CPM Set1", "Channel for CPM 1:", IDC_PREFIX1, IDC_PHONE1, IDC_NETWORK1, IDC_CPM1_CHANNEL, IDC_CPM1_SPIN},
        {"CPM Set2", "Channel for CPM 2:", IDC_PREFIX2, IDC_PHONE2, IDC_NETWORK2, IDC_CPM2_CHANNEL, IDC_CPM2_SPIN}};
    for (const auto& s : sets) {
      auto* box = new QGroupBox(s.title, &w);
      auto* grid = new QGridLayout(box);
      AddEdit(w, grid, 0, "Prefix:", s.prefix);
      AddEdit(w, grid, 1, "Number:", s.phone);
      AddNetwork(w, grid, 2, s.network);
      AddSpinEdit(w, grid, 3, s.channelLabel, s.channel, s.spin, 1, 1);
      layout->addWidget(box);
    }
    // The manual form has no numbers or channels per set, only the two networks and the external
    // phone below.
    return;
  }
  auto* networks = new QGroupBox("Telephone Networks", &w);
  auto* grid = new QGridLayout(networks);
  grid->addWidget(new QLabel("CPM Set1", &w), 0, 0, 1, 2);
  AddNetwork(w, grid, 1, IDC_NETWORK1);
  grid->addWidget(new QLabel("CPM Set2", &w), 2, 0, 1, 2);
  AddNetwork(w, grid, 3, IDC_NETWORK2);
  layout->addWidget(networks);
  auto* external = new QGroupBox("Another Phone on the Same PBX or Network", &w);
  auto* externalGrid = new QGridLayout(external);
  AddEdit(w, externalGrid, 0, "Number:", IDC_EXTERNAL_PHONE);
  layout->addWidget(external);
}

void SetupForm::Init(CWnd& window) {
  const int channels = board_.ChannelCount();
  SetChannelRange(window.GetSafeHwnd(), IDC_CHANNEL_SPIN, channels);
  if (!automatic_) return;
  SetChannelRange(window.GetSafeHwnd(), IDC_CPM1_SPIN, channels);
  SetChannelRange(window.GetSafeHwnd(), IDC_CPM2_SPIN, channels);
}

void SetupForm::Show() {
  const int channels = board_.ChannelCount();
  // Without channels there is no range to judge by, and the stored values stay.
  if (channels <= 0) return;
  SetupSettings& s = book_.settings.setup;
  auto out = [channels](int c) { return c < 1 || c > channels; };
  if (out(s.channel)) s.channel = 1;
  if (!automatic_) return;
  // Replacements spread over channels 1, 2 and 3 as far as the board has them: with two channels
  // an invalid cpm2Chan becomes 2, with one channel it becomes 1.
  if (out(s.cpm1Chan)) s.cpm1Chan = channels < 2 ? channels : 2;
  if (out(s.cpm2Chan)) s.cpm2Chan = channels < 3 ? channels : 3;
}

// DDX writes straight into the book's settings, so an edit is in memory before Store saves it.
void SetupForm::Exchange(CDataExchange* dx) {
  SetupSettings& s = book_.settings.setup;
  DDX_Text(dx, IDC_MY_PREFIX, s.myPrefix);
  DDX_Text(dx, IDC_MY_PHONE, s.myPhone);
  DDX_Text(dx, IDC_CHANNEL, s.channel);
  DDX_CBIndex(dx, IDC_NETWORK1, s.phoneSystem1);
  DDX_CBIndex(dx, IDC_NETWORK2, s.phoneSystem2);
  if (automatic_) {
    DDX_Text(dx, IDC_PREFIX1, s.prefix1);
    DDX_Text(dx, IDC_PHONE1, s.phone1);
    DDX_Text(dx, IDC_CPM1_CHANNEL, s.cpm1Chan);
    DDX_Text(dx, IDC_PREFIX2, s.prefix2);
    DDX_Text(dx, IDC_PHONE2, s.phone2);
    DDX_Text(dx, IDC_CPM2_CHANNEL, s.cpm2Chan);
  } else {
    DDX_Text(dx, IDC_EXTERNAL_PHONE, s.externalPhone);
  }
}

// Copies from the settings, not from the controls, so the caller must have run UpdateData(true)
// first.
void SetupForm::Store(TestCopy copy) {
  ProfilerSettings& s = book_.settings;
  if (copy != TestCopy::None) {
    s.test.myPrefix = s.setup.myPrefix;
    s.test.myPhone = s.setup.myPhone;
    s.test.channel = s.setup.channel;
  }
  // Set 2 is not given to the tests in either copying mode.
  if (copy == TestCopy::DialingAndSet1) {
    s.test.prefix1 = s.setup.prefix1;
    s.test.phone1 = s.setup.phone1;
    s.test.cpm1Chan = s.setup.cpm1Chan;
  }
  s.SaveSetup(book_.profile);
}
