/*
 * Connects channels to each other, to bus timeslots and to conference groups through the KL
 * switching calls, and composes a port route that is only displayed. AddSwitchingCommands binds
 * command ids to launchers that check preconditions, pass a kind or mode and run a modal dialog.
 * Connections and groups are recorded in the application's m_joins and m_groups and in the channel
 * states, so they outlast a dialog and the next one fills its list from them. Kind, mode and group
 * number must be set before DoModal, because OnInitDialog reads them. List lines double as keys:
 * the channel or group number is parsed back from the start of the line's text.
 */
#include "switching_dialogs.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "chanscope_app.h"
#include "commands.h"
#include "dialog_commands.h"
#include "kldspdll/klswitch.h"
#include "ui/ui_services.h"

namespace {

constexpr unsigned kFirstEdit = 1023;
constexpr unsigned kSecondEdit = 1024;
// Shared by the connect dialogs and the group dialog, which each create a status line under this
// id.
constexpr unsigned kStatusEdit = 1196;
constexpr unsigned kSetPointClose = 1211;
constexpr unsigned kConnectionList = 1017;
constexpr unsigned kRemoveButton = 1018;
constexpr unsigned kRouteChannelEdit = 1016;
constexpr unsigned kRouteSlotEdit = 1015;
constexpr unsigned kRouteDirectionList = 1005;
constexpr unsigned kRouteStatusEdit = 1013;
constexpr unsigned kSourceIndexEdit = 1221;
constexpr unsigned kDestinationIndexEdit = 1222;
constexpr unsigned kGroupList = 1171;
constexpr unsigned kGroupChannelList = 1179;
constexpr unsigned kGroupDirectionList = 1180;
// The two values a GroupRecord's state takes here. Only kGroupOnHold is compared against, to add
// the hold marker to a line and to skip a second hold request.
constexpr int32_t kGroupOnHold = 10040;
constexpr int32_t kGroupNormal = -1;
constexpr int kStatusMargin = 16;  // a line edit's frame and text margins
// Must begin with something other than a digit: LeadingInt stops there, so a held line still
// yields its group number.
const QString kHoldMarker = "      H";

// Counts voice and audio channels together, as both may be joined or pointed. The group code uses
// m_voiceChannels alone instead.
int TotalChannels(const CChanscopeApp& app) { return app.m_voiceChannels + app.m_audioChannels; }

// A status line wide enough for the longest status it shows (widest, with
// channel and slot numbers of three digits).
QLineEdit* StatusEdit(QDialog& w, unsigned id, const QString& widest) {
  auto* edit = Control(id, new QLineEdit(&w));
  edit->setReadOnly(true);
  // The width is measured in the edit's own font, and the margin is added because the minimum
  // width covers the frame as well as the text.
  edit->setMinimumWidth(edit->fontMetrics().horizontalAdvance(widest) + kStatusMargin);
  return edit;
}

QPushButton* Button(QDialog& w, unsigned id, const QString& text) { return Control(id, new QPushButton(text, &w)); }

// Names the direction stored in a JoinRecord: joins are recorded with 3 and show BOTH, listen
// points with 2 and show LISTEN. Other numbers give an empty cell.
QString DirectionText(int32_t direction) {
  switch (direction) {
    case 1:
      return "TALK";
    case 2:
      return "LISTEN";
    case 3:
      return "BOTH";
    default:
      return {};
  }
}

// The directions a channel may enter a group with: name, direction number
// and the switching code the channel shows.
struct GroupDirection {
  const char* name;
  int32_t direction;
  int32_t switchCode;
};
// The order here is the order of the direction list in the group dialog, and the first entry is
// the fallback when a name is not found. Numbers 0 and 8 are left out because a channel cannot
// enter with them; GroupDirectionName handles them apart.
constexpr GroupDirection kEnterDirections[] = {
    {"DIR_TALK", 1, kSwitchTalk},   {"DIR_LISTEN", 2, kSwitchListen},   {"DIR_BOTH", 3, kSwitchBoth},
    {"DIR_STALK", 5, kSwitchSTalk}, {"DIR_SLISTEN", 6, kSwitchSListen}, {"DIR_SBOTH", 7, kSwitchSBoth},
};

// The number a list line begins with (a group line may carry the hold marker).
int LeadingInt(const QString& text) {
  // Stays 0 when the text is empty or starts with a non-digit, so a minus sign also gives 0. For
  // "12      H" the value goes 1, then 1 * 10 + 2 = 12, and the space ends the loop.
  int value = 0;
  for (QChar c : text.trimmed()) {
    if (!c.isDigit()) break;
    value = value * 10 + c.digitValue();
  }
  return value;
}

// Returns a pointer into m_groups, so it must not be kept across an insertion or removal there.
// Null means the application has no record of the group.
GroupRecord* FindGroup(CChanscopeApp& app, int32_t group) {
  for (GroupRecord& r : app.m_groups)
    if (r.group == group) return &r;
  return nullptr;
}

}  // namespace

// Covers the table plus the two numbers that are not ways to enter. A gap such as 4 falls through
// to the empty string.
QString GroupDirectionName(int32_t direction) {
  if (direction == 0) return "DIR_NONE";
  if (direction == 8) return "DIR_LEAVE";
  for (const GroupDirection& d : kEnterDirections)
    if (d.direction == direction) return d.name;
  return {};
}

// ---- Join and SetPoint ----

CConnectDlg::CConnectDlg(CChanscopeApp& app, int32_t kind, QWidget* parent)
    : CDialog(kind == kJoinKind ? 125 : 126, parent), app_(app), kind_(kind) {}

// One form serves both kinds; the captions, the intro label and the Close button's id depend on
// kind_.
void CConnectDlg::CreateControls(QDialog& w) {
  const bool join = kind_ == kJoinKind;
  w.setWindowTitle(join ? "Join Function" : "SetPoint");
  auto* layout = new QVBoxLayout(&w);
  if (join) layout->addWidget(new QLabel("Join establishes full duplex connection", &w));
  auto* form = new QFormLayout;
  form->addRow(join ? "First Channel " : "Listening Channel", Control(kFirstEdit, new QLineEdit(&w)));
  form->addRow(join ? "Second Channel " : "Talking Channel", Control(kSecondEdit, new QLineEdit(&w)));
  layout->addLayout(form);
  layout->addWidget(StatusEdit(w, kStatusEdit, "Channel 888 is in Conference with Channel 888"));
  auto* row = new QHBoxLayout;
  row->addWidget(Button(w, IDOK, "&Apply"));
  auto* close = Button(w, join ? unsigned(IDCANCEL) : kSetPointClose, "&Close");
  // In the SetPoint form Close has an id of its own rather than IDCANCEL, so its click has to be
  // led to OnCancel here.
  if (!join) OnButton(kSetPointClose, [this] { OnCancel(); });
  row->addWidget(close);
  layout->addLayout(row);
}

bool CConnectDlg::OnInitDialog() {
  const int current = app_.m_currentChannel;
  m_first = current;
  // Proposes a partner two channels up for a join and one up for a listen point: from channel 3
  // that is 5 or 4. Near the last channel the proposal can exceed the range, which Refusal catches
  // on Apply.
  m_second = current + (kind_ == kJoinKind ? 2 : 1);
  return CDialog::OnInitDialog();
}

void CConnectDlg::DoDataExchange(CDataExchange* dx) {
  DDX_Text(dx, kFirstEdit, m_first);
  DDX_Text(dx, kSecondEdit, m_second);
  DDX_Text(dx, kStatusEdit, m_status);
}

// Tests run from the cheapest to the record scans, and the first failure decides the message.
// Range comes first, so later messages only name channels that exist.
QString CConnectDlg::Refusal() const {
  const int total = TotalChannels(app_);
  // With 8 voice and 2 audio channels the accepted range is 1 to 10, both ends included.
  for (int channel : {m_first, m_second})
    if (channel < 1 || channel > total) return QString("Valid channels number between 1 and %1").arg(total);
  if (m_first == m_second) return "Please enter different channels";
  // The pair is compared in order: a listen point recorded as 3 to 4 does not by itself refuse 4
  // to 3, which is the opposite direction.
  for (const JoinRecord& r : app_.m_joins)
    if (r.channel == m_first && r.mate == m_second)
      return kind_ == kJoinKind ? "These two channels are already in Join Operation.."
                                : "These two channels are already in SetPoint Operation..";
  // A channel is the first channel of records of one kind only.
  const int32_t other = kind_ == kJoinKind ? kPointKind : kJoinKind;
  // Only the first channel of a record counts here. If 3 is recorded as listening to 4, a join
  // naming 3 in either field is refused, while 4 is not blocked by that record.
  for (int channel : {m_first, m_second})
    for (const JoinRecord& r : app_.m_joins)
      if (r.kind == other && r.channel == channel)
        return QString("Channel %1 is not available for this operation.").arg(channel);
  return {};
}

// Expects a pair that Refusal has accepted. The library is asked first, and a failure returns
// before any record, switch mode or status changes, so the application never lists a connection
// that was not made.
void CConnectDlg::Connect() {
  if (kind_ == kJoinKind) {
    if (KLJoin(m_first, m_second) != 0) {
      AfxMessageBox("KLJoin() Function Failed ");
      return;
    }
    // The direction 3 and the kind stored here are what the connection list later shows and
    // filters by. Both ends get the same switch mode because a join carries both ways.
    app_.m_joins.push_back({m_first, m_second, 3, kJoinKind, -1});
    app_.SetSwitchMode(m_first, kSwitchBoth);
    app_.SetSwitchMode(m_second, kSwitchBoth);
    m_status = QString("Channel %1 is in Conference with Channel %2").arg(m_first).arg(m_second);
  } else {
    if (KLSetPoint(m_first, m_second) != 0) {
      AfxMessageBox("KLSetPoint Function Failed ");
      return;
    }
    // The first channel is the listener, so the record carries direction 2 and the modes differ:
    // listen for the first, talk for the second.
    app_.m_joins.push_back({m_first, m_second, 2, kPointKind, -1});
    m_status = QString("Channel %1 Listen Channel %2").arg(m_first).arg(m_second);
    app_.SetSwitchMode(m_first, kSwitchListen);
    app_.SetSwitchMode(m_second, kSwitchTalk);
  }
  SetDlgItemText(kStatusEdit, m_status);
}

void CConnectDlg::OnOK() {
  // A field that is not a number stops Apply with its message: nothing is
  // connected on values the user did not enter.
  if (!UpdateData(true)) return;
  const QString refusal = Refusal();
  // After a successful or failed connection the entered pair stays in the fields; only a refused
  // pair is replaced.
  if (refusal.isEmpty()) {
    Connect();
    return;
  }
  AfxMessageBox(refusal);
  // A refused pair is reset to 1 and 2, and UpdateData(false) writes the members back to the
  // fields.
  m_first = 1;
  m_second = 2;
  UpdateData(false);
}

// ---- Connection list ----

CConnectionListDlg::CConnectionListDlg(CChanscopeApp& app, QWidget* parent) : CDialog(132, parent), app_(app) {}

void CConnectionListDlg::CreateControls(QDialog& w) {
  auto* layout = new QVBoxLayout(&w);
  list_.CreateIn(&w, kConnectionList);
  layout->addWidget(list_.GetSafeHwnd());
  auto* row = new QHBoxLayout;
  row->addWidget(Button(w, kRemoveButton, "&Remove"));
  row->addWidget(Button(w, IDCANCEL, "&Close"));
  layout->addLayout(row);
  OnButton(kRemoveButton, [this] { Remove(); });
}

bool CConnectionListDlg::OnInitDialog() {
  // The caption is chosen here rather than in CreateControls, from the kind that SetMode stored
  // before the dialog ran.
  SetWindowText(kind_ == kJoinKind ? "Split Function" : "ResetPoint Function");
  list_.InsertColumn(0, "Channel Number", LVCFMT_CENTER, 150);
  list_.InsertColumn(1, "Direction", LVCFMT_CENTER, 100);
  list_.InsertColumn(2, "Mate Channel Number", LVCFMT_CENTER, 150);
  list_.FitColumns();
  FillRows();
  return CDialog::OnInitDialog();
}

// Rebuilds the whole list from m_joins, so it can be called after any change. Both kinds share
// that vector, hence the filter on kind_.
void CConnectionListDlg::FillRows() {
  list_.DeleteAllItems();
  for (const JoinRecord& r : app_.m_joins) {
    if (r.kind != kind_) continue;
    // InsertItem returns the row it used, and the other columns are written to that row. The
    // trailing space after the number does not disturb LeadingInt.
    const int at = list_.InsertItem(list_.GetItemCount(), QString("%1 ").arg(r.channel));
    list_.SetItemText(at, 1, DirectionText(r.direction));
    list_.SetItemText(at, 2, QString::number(r.mate));
  }
}

// Every record of the selected first channel is taken down; a record goes
// only once its call succeeded, and the list keeps showing what remains.
void CConnectionListDlg::Remove() {
  const int selected = list_.GetNextItem(-1, LVNI_SELECTED);
  if (selected < 0) return;
  // The row carries only text, so the channel is read back from its first column. Several rows may
  // start with the same channel, and Remove treats them as one selection.
  const int channel = LeadingInt(list_.GetItemText(selected, 0));
  std::vector<JoinRecord>& joins = app_.m_joins;
  // The index advances only past records that are kept. With 5-7, 5-9 and 6-8 and channel 5
  // selected, erasing 5-7 moves 5-9 to index 0, which is examined next; then 6-8 is stepped over.
  for (size_t i = 0; i < joins.size();) {
    // A copy, not a reference: the mate is still needed after the erase below has shifted the
    // vector's elements.
    const JoinRecord r = joins[i];
    if (r.kind != kind_ || r.channel != channel) {
      ++i;
      continue;
    }
    const uint32_t result = kind_ == kJoinKind ? KLSplit(channel, r.mate) : KLResetPoint(channel, r.mate);
    if (result != 0) {
      AfxMessageBox("KLResetRoute() Function Failed");
      // Leaves the loop, not the method: records already taken down stay erased, the failed one
      // and those after it remain, and FillRows shows that result.
      break;
    }
    joins.erase(joins.begin() + std::ptrdiff_t(i));
    // Both ends go back to no switching, mirroring the two modes Connect set.
    app_.SetSwitchMode(channel, kSwitchNone);
    app_.SetSwitchMode(r.mate, kSwitchNone);
  }
  FillRows();
}

// ---- Bus timeslot routes ----

CMvipRouteDlg::CMvipRouteDlg(CChanscopeApp& app, QWidget* parent) : CDialog(127, parent), app_(app) {}

void CMvipRouteDlg::CreateControls(QDialog& w) {
  auto* layout = new QVBoxLayout(&w);
  auto* form = new QFormLayout;
  form->addRow("Channel", Control(kRouteChannelEdit, new QLineEdit(&w)));
  form->addRow("MVIP timeslot", Control(kRouteSlotEdit, new QLineEdit(&w)));
  auto* direction = Control(kRouteDirectionList, new QComboBox(&w));
  // The item order matters: m_direction is the list position, and OnOK reads position 1 as listen
  // and anything else as talk.
  direction->addItems({"TALK", "LISTEN"});
  form->addRow("Direction", direction);
  layout->addLayout(form);
  layout->addWidget(StatusEdit(w, kRouteStatusEdit, "Reset Route :Channel 888 Receive on MVIP timeslot 888"));
  auto* row = new QHBoxLayout;
  row->addWidget(Button(w, IDOK, "&Apply"));
  row->addWidget(Button(w, IDCANCEL, "&Close"));
  layout->addLayout(row);
}

bool CMvipRouteDlg::OnInitDialog() {
  static const char* const kCaptions[] = {"MVIP SetRoute Function", "MVIP ResetRoute Function",
                                          "MVIP SwitchRoute Function"};
  // An index outside the three captions leaves the title alone instead of reading past the array.
  if (m_mode >= 0 && m_mode < 3) SetWindowText(kCaptions[m_mode]);
  m_channel = app_.m_currentChannel;
  // Channels count from 1 and timeslots from 0, so channel 1 is offered timeslot 0 and channel 24
  // timeslot 23.
  m_timeslot = m_channel - 1;
  m_direction = 0;
  return CDialog::OnInitDialog();
}

void CMvipRouteDlg::DoDataExchange(CDataExchange* dx) {
  DDX_Text(dx, kRouteChannelEdit, m_channel);
  DDX_Text(dx, kRouteSlotEdit, m_timeslot);
  // Bounds the timeslot to 0 through 255. The channel has no such check in this exchange.
  DDV_MinMaxInt(dx, m_timeslot, 0, 255);
  DDX_CBIndex(dx, kRouteDirectionList, m_direction);
  DDX_Text(dx, kRouteStatusEdit, m_status);
}

// Applies one route request and leaves the dialog open, since the base OnOK is not called. The
// status line is worded from the direction and built from the values just read from the fields.
void CMvipRouteDlg::OnOK() {
  if (!UpdateData(true)) return;
  // Translates the list position into the library's constant; the position itself must not be
  // passed on.
  const int direction = m_direction == 1 ? KL_ROUTE_LISTEN : KL_ROUTE_TALK;
  const bool talk = direction == KL_ROUTE_TALK;
  // Reset is handled apart because its status text differs and its failure is reported. The status
  // line is written before the message box opens.
  if (m_mode == 1) {
    const uint32_t result = KLResetRoute(m_channel, m_timeslot, direction);
    m_status = QString(talk ? "Reset Route : Channel %1 Transmit on MVIP timeslot %2"
                            : "Reset Route :Channel %1 Receive on MVIP timeslot %2")
                   .arg(m_channel)
                   .arg(m_timeslot);
    SetDlgItemText(kRouteStatusEdit, m_status);
    if (result != 0) AfxMessageBox("KLResetRoute() Fails..");
    return;
  }
  if (m_mode == 0)
    KLSetRoute(m_channel, m_timeslot, direction);
  else if (m_mode == 2)
    KLMVIPSwitch(m_channel, m_timeslot, direction);
  m_status = QString(talk ? "Channel %1 Transmit on MVIP timeslot %2" : "Channel %1 Receive on MVIP timeslot %2")
                 .arg(m_channel)
                 .arg(m_timeslot);
  SetDlgItemText(kRouteStatusEdit, m_status);
}

// ---- Port routes ----

namespace {

// The four choices of the port route dialog: caption, buttons, codes.
struct RouteChoice {
  // ids, texts and codes are parallel arrays: the same index describes one button in all three.
  const char* title;
  // Shown by OnOK when the group has no valid choice.
  const char* missing;
  std::array<unsigned, 3> ids;
  std::array<const char*, 3> texts;
  std::array<int, 3> codes;
  // How many entries are in use. Groups with two buttons pad the third slot with 0 and an empty
  // text, so loops must stop at count rather than at the array size.
  int count;
};
// The order source, destination, mode, direction is shared with m_choices and with the codes array
// in OnOK; moving an entry means changing both. Codes are not positions: the second port button is
// position 1 but code 2.
const RouteChoice kRouteChoices[4] = {
    {"Source",
     "Source is not specified...",
     {1214, 1215, 1216},
     {"ZRDSP_CHANNEL_PORT", "ZRDSP_TDM_SLOT_PORT", "ZRDSP_LINE_PORT"},
     {0, 2, 3},
     3},
    {"Destination",
     "Destination is not specified...",
     {1227, 1228, 1229},
     {"ZRDSP_CHANNEL_PORT", "ZRDSP_TDM_SLOT_PORT", "ZRDSP_LINE_PORT"},
     {0, 2, 3},
     3},
    {"Mode", "Mode is not specified...", {1217, 1218, 0}, {"ZRDSP_SET_ROUTE", "ZRDSP_RESET_ROUTE", ""}, {0, 1, 0}, 2},
    {"Direction", "Direction is not specified...", {1219, 1220, 0}, {"DIR_TALK", "DIR_LISTEN", ""}, {1, 2, 0}, 2},
};

}  // namespace

CPortRouteDlg::CPortRouteDlg(QWidget* parent) : CDialog(146, parent) {}

// Builds the four button groups from kRouteChoices. Every button's handler stores its position in
// m_choices and redraws all the buttons from there.
void CPortRouteDlg::CreateControls(QDialog& w) {
  w.setWindowTitle("ZRRoute");
  auto* layout = new QVBoxLayout(&w);
  auto* grid = new QGridLayout;
  for (int c = 0; c < 4; ++c) {
    const RouteChoice& choice = kRouteChoices[c];
    auto* box = new QGroupBox(choice.title, &w);
    auto* column = new QVBoxLayout(box);
    for (int i = 0; i < choice.count; ++i) {
      // The dialog keeps the choices; the buttons only show them.
      auto* button = Control(choice.ids[size_t(i)], new QRadioButton(choice.texts[size_t(i)], box));
      // Without this Qt would manage exclusivity among the buttons of one box itself. With it off,
      // a click on a checked button would uncheck it, and ShowChoices in the handler sets it
      // again.
      button->setAutoExclusive(false);
      column->addWidget(button);
      // The loop counters are captured by value because the handler runs long after the loops have
      // ended.
      OnButton(choice.ids[size_t(i)], [this, c, i] {
        m_choices[size_t(c)] = i;
        ShowChoices();
      });
    }
    // Fills two rows of two: source and destination on top, mode and direction below.
    grid->addWidget(box, c / 2, c % 2);
  }
  layout->addLayout(grid);
  auto* form = new QFormLayout;
  form->addRow("Source Index", Control(kSourceIndexEdit, new QLineEdit(&w)));
  form->addRow("Destination Index", Control(kDestinationIndexEdit, new QLineEdit(&w)));
  layout->addLayout(form);
  auto* row = new QHBoxLayout;
  row->addWidget(Button(w, IDOK, "&Apply"));
  row->addWidget(Button(w, IDCANCEL, "&Close"));
  layout->addLayout(row);
}

// Sets every button from m_choices, checked or not, so at most one per group ends up checked. A
// choice of -1 leaves the whole group unchecked.
void CPortRouteDlg::ShowChoices() {
  for (int c = 0; c < 4; ++c)
    for (int i = 0; i < kRouteChoices[c].count; ++i)
      CheckDlgButton(kRouteChoices[c].ids[size_t(i)], m_choices[size_t(c)] == i);
}

void CPortRouteDlg::DoDataExchange(CDataExchange* dx) {
  // Only the direction from members to controls touches the buttons. When reading back there is
  // nothing to fetch, since the click handlers already keep m_choices current.
  if (!dx->m_bSaveAndValidate) ShowChoices();
  DDX_Text(dx, kSourceIndexEdit, m_sourceIndex);
  DDX_Text(dx, kDestinationIndexEdit, m_destinationIndex);
}

void CPortRouteDlg::OnOK() {
  if (!UpdateData(true)) return;
  std::array<int, 4> codes{};
  // Checks the groups in table order and stops at the first without a valid choice, so no partial
  // route is shown.
  for (int c = 0; c < 4; ++c) {
    const int chosen = m_choices[size_t(c)];
    if (chosen < 0 || chosen >= kRouteChoices[c].count) {
      AfxMessageBox(kRouteChoices[c].missing);
      return;
    }
    codes[size_t(c)] = kRouteChoices[c].codes[size_t(chosen)];
  }
  // The result is only displayed; no switching call is made here. With the starting values it
  // reads src 0, src_index 1, dest 0, dest_index 2, mode 0, dir 1, as direction position 0 carries
  // code 1.
  AfxMessageBox(QString("src : %1,src_index : %2,dest : %3,dest_index : %4,mode :%5,dir : %6")
                    .arg(codes[0])
                    .arg(m_sourceIndex)
                    .arg(codes[1])
                    .arg(m_destinationIndex)
                    .arg(codes[2])
                    .arg(codes[3]));
}

// ---- Groups ----

CGroupDlg::CGroupDlg(CChanscopeApp& app, QWidget* parent) : CDialog(140, parent), app_(app) {}

void CGroupDlg::CreateControls(QDialog& w) {
  w.setWindowTitle("Group Related Functions");
  auto* layout = new QHBoxLayout(&w);
  auto* left = new QVBoxLayout;
  left->addWidget(new QLabel("List Of Groups", &w));
  auto* groups = Control(kGroupList, new QListWidget(&w));
  // Lines are sorted as text, so "10" comes before "9", and a line's row is not its position in
  // m_groups. Code therefore finds a group by its number.
  groups->setSortingEnabled(true);
  left->addWidget(groups);
  auto* form = new QFormLayout;
  form->addRow("List Of Channels", Control(kGroupChannelList, new QComboBox(&w)));
  form->addRow("Direction", Control(kGroupDirectionList, new QComboBox(&w)));
  left->addLayout(form);
  left->addWidget(StatusEdit(w, kStatusEdit, "Channel 888 has  Entered Group 888 "));
  layout->addLayout(left);
  auto* buttons = new QVBoxLayout;
  const std::pair<unsigned, const char*> kButtons[] = {
      {1172, "&Open Group"},   {1173, "&Close Group"},  {1174, "&Hold Group"},
      {1175, "&Unhold Group"}, {1176, "&Reset Group"},  {1177, "&Enter Group"},
      {1178, "&Leave Group"},  {1190, "&Group Status"}, {IDCANCEL, "Cl&ose"}};
  for (const auto& [id, text] : kButtons) buttons->addWidget(Button(w, id, text));
  layout->addLayout(buttons);
  OnButton(1172, [this] { OpenGroup(); });
  OnButton(1173, [this] { CloseGroup(); });
  OnButton(1174, [this] { HoldGroup(); });
  OnButton(1175, [this] { UnholdGroup(); });
  OnButton(1176, [this] { ResetGroup(); });
  OnButton(1177, [this] { EnterGroup(); });
  OnButton(1178, [this] { LeaveGroup(); });
  OnButton(1190, [this] { GroupStatus(); });
}

// Rebuilds the three lists from the application's state, so groups opened in an earlier run of the
// dialog reappear, with the marker on those recorded as held.
bool CGroupDlg::OnInitDialog() {
  auto* groups = Item<QListWidget>(kGroupList);
  groups->clear();
  for (const GroupRecord& r : app_.m_groups)
    groups->addItem(QString::number(r.group) + (r.state == kGroupOnHold ? kHoldMarker : QString()));
  if (groups->count() > 0) groups->setCurrentRow(0);
  // Audio channels keep no group bookkeeping and cannot enter a group: only
  // voice channels are listed.
  auto* channels = Item<QComboBox>(kGroupChannelList);
  channels->clear();
  for (int n = 1; n <= app_.m_voiceChannels; ++n) channels->addItem(QString::number(n));
  channels->setCurrentIndex(channels->count() > 0 ? 0 : -1);
  auto* directions = Item<QComboBox>(kGroupDirectionList);
  directions->clear();
  for (const GroupDirection& d : kEnterDirections) directions->addItem(d.name);
  directions->setCurrentIndex(0);
  return CDialog::OnInitDialog();
}

// Leaves group untouched when it returns false, so callers must test the result before using it.
bool CGroupDlg::SelectedGroup(int32_t& group) const {
  const QListWidgetItem* item = Item<QListWidget>(kGroupList)->currentItem();
  if (!item) return false;
  group = LeadingInt(item->text());
  return true;
}

int CGroupDlg::SelectedChannel() const { return Item<QComboBox>(kGroupChannelList)->currentText().toInt(); }

void CGroupDlg::SetStatus(const QString& text) { SetDlgItemText(kStatusEdit, text); }

void CGroupDlg::ShowChannel(int channel) {
  auto* channels = Item<QComboBox>(kGroupChannelList);
  // findText gives -1 for a channel that is not listed, which clears the selection.
  channels->setCurrentIndex(channels->findText(QString::number(channel)));
}

// Clears the application's own record of membership and makes no library call. A groupId of -1 and
// a groupDirection of 0 mean no group, the values EnterGroup and the status dialog test for.
void CGroupDlg::ForgetMembers(int32_t group) {
  for (int n = 1; n <= app_.m_voiceChannels; ++n) {
    ChannelState* s = app_.State(n);
    if (!s || s->groupId != group) continue;
    s->groupId = -1;
    s->groupDirection = 0;
    app_.SetSwitchMode(n, kSwitchNone);
  }
}

void CGroupDlg::OpenGroup() {
  // Filled in by KLOpenGroup; the list line and the record are made only after the call succeeded.
  int32_t group = -1;
  if (KLOpenGroup(&group) != 0) {
    AfxMessageBox(" KLOpenGroup() Failed ..");
    return;
  }
  auto* groups = Item<QListWidget>(kGroupList);
  groups->addItem(QString::number(group));
  groups->setCurrentRow(0);
  app_.m_groups.push_back({group, kGroupNormal, 0});
  SetStatus(QString("Group %1 is opened").arg(group));
}

void CGroupDlg::CloseGroup() {
  auto* groups = Item<QListWidget>(kGroupList);
  if (groups->count() == 0) return;
  int32_t group = 0;
  if (!SelectedGroup(group)) {
    AfxMessageBox("Please select the group number..");
    return;
  }
  const int row = groups->currentRow();
  // takeItem removes the line from the widget and hands over ownership, so it must be deleted
  // here. The row was read beforehand because the selection moves once the line is gone.
  delete groups->takeItem(row);
  // The same row now holds the following line. Of three lines, closing row 1 selects the old row
  // 2; closing row 2 leaves two lines, so -1 clears the selection.
  groups->setCurrentRow(row < groups->count() ? row : -1);
  std::erase_if(app_.m_groups, [group](const GroupRecord& r) { return r.group == group; });
  ForgetMembers(group);
  if (KLCloseGroup(group) != 0) AfxMessageBox(" KLCloseGroup() Failed ..");
}

// The hold marker shows what the board did: a line changes only once its
// request succeeded.
void CGroupDlg::HoldGroup() {
  int32_t group = 0;
  if (!SelectedGroup(group)) return;
  GroupRecord* record = FindGroup(app_, group);
  // A group already recorded as held returns quietly, with no second request.
  if (record && record->state == kGroupOnHold) return;
  if (KLHoldGroup(group) != 0) {
    AfxMessageBox(" KLHoldGroup() Failed ..");
    return;
  }
  auto* groups = Item<QListWidget>(kGroupList);
  // The item pointer is kept because changing the text in a sorted list can move the line to
  // another row. Setting the current item afterwards keeps the same group selected.
  QListWidgetItem* item = groups->currentItem();
  item->setText(QString::number(group) + kHoldMarker);
  groups->setCurrentItem(item);
  if (record) record->state = kGroupOnHold;
  SetStatus(QString("Group %1 is on Hold").arg(group));
}

void CGroupDlg::UnholdGroup() {
  int32_t group = 0;
  if (!SelectedGroup(group)) return;
  if (KLUnholdGroup(group) != 0) {
    AfxMessageBox(" KLUnholdGroup() Failed ..");
    return;
  }
  auto* groups = Item<QListWidget>(kGroupList);
  QListWidgetItem* item = groups->currentItem();
  // Writing the bare number drops the marker; the number itself is unchanged, so the line still
  // identifies the group.
  item->setText(QString::number(group));
  groups->setCurrentItem(item);
  if (GroupRecord* record = FindGroup(app_, group)) record->state = kGroupNormal;
  SetStatus(QString("Group %1 is Unhold").arg(group));
}

void CGroupDlg::ResetGroup() {
  int32_t group = 0;
  if (!SelectedGroup(group)) return;
  if (KLResetGroup(group) != 0) {
    AfxMessageBox(" KLResetGroup() Failed ..");
    return;
  }
  // Past this point the reset has succeeded. It also ends a hold, so state and line text return to
  // normal, and ForgetMembers releases every voice channel recorded in the group.
  GroupRecord* record = FindGroup(app_, group);
  if (!record) return;
  record->state = kGroupNormal;
  Item<QListWidget>(kGroupList)->currentItem()->setText(QString::number(group));
  ForgetMembers(group);
  SetStatus(QString("Group %1 is reset").arg(group));
}

void CGroupDlg::EnterGroup() {
  int32_t group = 0;
  if (!SelectedGroup(group)) return;
  const QString name = Item<QComboBox>(kGroupDirectionList)->currentText();
  // Starts at the first table entry, so direction is never null even if the list's text matches no
  // name.
  const GroupDirection* direction = &kEnterDirections[0];
  for (const GroupDirection& d : kEnterDirections)
    if (name == d.name) direction = &d;
  const int channel = SelectedChannel();
  // The range test comes before the lookup, so a number above the voice channels counts as having
  // no state and is refused like a channel already in a group.
  ChannelState* s = channel <= app_.m_voiceChannels ? app_.State(channel) : nullptr;
  if (!s || s->groupId != -1) {
    AfxMessageBox("This channel is already in one of the group");
    return;
  }
  if (KLEnterGroup(group, channel, direction->direction) != 0) {
    AfxMessageBox("KLEnterGroup() Failed ....");
    return;
  }
  // Membership is recorded only after the library accepted the channel. The stored direction is
  // what the status dialog lists, while the switching code is what the channel displays.
  s->groupId = group;
  s->groupDirection = direction->direction;
  app_.SetSwitchMode(channel, direction->switchCode);
  SetStatus(QString("Channel %1 has  Entered Group %2 ").arg(channel).arg(group));
  ShowChannel(channel);
}

void CGroupDlg::LeaveGroup() {
  int32_t group = 0;
  if (!SelectedGroup(group)) return;
  const int channel = SelectedChannel();
  ChannelState* s = channel <= app_.m_voiceChannels ? app_.State(channel) : nullptr;
  if (!s || s->groupId == -1) {
    AfxMessageBox("This channel does not belong to any group");
    return;
  }
  if (KLLeaveGroup(group, channel) != 0) {
    AfxMessageBox(" KLLeaveGroup() Failed ..");
    return;
  }
  SetStatus(QString("Channel %1 has left Group %2 ").arg(channel).arg(group));
  ShowChannel(channel);
  // Undoes the three settings EnterGroup made, and only after the library let the channel go, so a
  // failed call keeps the membership on record.
  s->groupId = -1;
  s->groupDirection = 0;
  app_.SetSwitchMode(channel, kSwitchNone);
}

void CGroupDlg::GroupStatus() {
  if (Item<QListWidget>(kGroupList)->count() == 0) {
    AfxMessageBox("No Available Groups in the System");
    return;
  }
  int32_t group = 0;
  if (!SelectedGroup(group)) return;
  // The status dialog is modal over this one and gets its group number before DoModal, as its
  // OnInitDialog queries the library at once.
  CGroupStatusDlg status(app_, Window());
  status.SetGroup(group);
  status.DoModal();
}

// ---- Group status ----

CGroupStatusDlg::CGroupStatusDlg(CChanscopeApp& app, QWidget* parent) : CDialog(141, parent), app_(app) {}

void CGroupStatusDlg::CreateControls(QDialog& w) {
  w.setWindowTitle("Group Description in Detail");
  auto* layout = new QVBoxLayout(&w);
  auto* box = Control(1186, new QGroupBox(&w));
  auto* form = new QFormLayout(box);
  const std::pair<unsigned, const char*> kEdits[] = {{1183, "Total Channels in Group"},
                                                     {1184, "Talking Channels in Group"},
                                                     {1185, "Listening Channels in Group"},
                                                     {1191, "Group Status"}};
  for (const auto& [id, label] : kEdits) {
    auto* edit = Control(id, new QLineEdit(box));
    edit->setReadOnly(true);
    form->addRow(label, edit);
  }
  layout->addWidget(box);
  list_.CreateIn(&w, 1193);
  layout->addWidget(list_.GetSafeHwnd());
  layout->addWidget(Button(w, IDCANCEL, "&Close"));
}

// Combines two sources: the counts and state come from the library, the member rows from the
// application's channel states.
bool CGroupStatusDlg::OnInitDialog() {
  SetDlgItemText(1186, QString("Status Information For Group %1").arg(group_));
  list_.InsertColumn(0, "Channel Number", LVCFMT_CENTER, 150);
  list_.InsertColumn(1, "Direction", LVCFMT_CENTER, 120);
  list_.FitColumns();
  KL_GROUP_STATUS status{};
  // On failure the structure is cleared again, so anything partly filled is discarded and the
  // dialog shows zero counts and GROUP_NONE.
  if (KLStatusGroup(group_, &status) != 0) status = {};
  static const char* const kStates[] = {"GROUP_NONE", "GROUP_ACTIVE", "GROUP_HOLD"};
  SetDlgItemInt(1183, int(status.members));
  SetDlgItemInt(1184, int(status.talking));
  SetDlgItemInt(1185, int(status.listening));
  // The state indexes the names directly; a value of 3 or more shows an empty field instead of
  // reading past the array.
  SetDlgItemText(1191, status.state < 3 ? kStates[status.state] : "");
  for (int n = 1; n <= app_.m_voiceChannels; ++n) {
    const ChannelState* s = app_.State(n);
    if (!s || s->groupDirection == 0 || s->groupId != group_) continue;
    const int at = list_.InsertItem(list_.GetItemCount(), QString("%1 ").arg(n));
    list_.SetItemText(at, 1, GroupDirectionName(s->groupDirection));
  }
  return CDialog::OnInitDialog();
}

// ---- Commands ----

namespace {

// Serves the dialogs whose constructor fixes their kind, so there is no mode to set. Nothing is
// built unless MuxChecked passes, and Sync runs before the dialog reads the application's state.
template <typename Dialog>
void RunConnectionDialog(ChanscopeCommands& commands, CChanscopeApp& app) {
  if (!commands.MuxChecked()) return;
  commands.Sync();
  Dialog dlg(app, app.FrameWindow());
  dlg.DoModal();
}

void ConnectionList(ChanscopeCommands& commands, CChanscopeApp& app, int32_t kind) {
  if (!commands.MuxChecked()) return;
  commands.Sync();
  CConnectionListDlg dlg(app, app.FrameWindow());
  // Has to precede DoModal: the caption and the rows are made from the kind during initialization.
  dlg.SetMode(kind);
  dlg.DoModal();
}

// The mode picks the caption and the library call: 0 sets, 1 resets, 2 switches.
void MvipRoute(ChanscopeCommands& commands, CChanscopeApp& app, int mode) {
  if (!commands.MuxChecked()) return;
  commands.Sync();
  CMvipRouteDlg dlg(app, app.FrameWindow());
  dlg.SetMode(mode);
  dlg.DoModal();
}

}  // namespace

// The handlers hold commands and app by reference, so both must outlive the registrations.
void AddSwitchingCommands(ChanscopeCommands& commands, CChanscopeApp& app) {
  commands.Add(ID_JOIN, [&commands, &app] { RunConnectionDialog<CJoinDlg>(commands, app); });
  commands.Add(ID_SPLIT, [&commands, &app] { ConnectionList(commands, app, kJoinKind); });
  commands.Add(ID_SET_POINT, [&commands, &app] { RunConnectionDialog<CSetPointDlg>(commands, app); });
  commands.Add(ID_RESET_POINT, [&commands, &app] { ConnectionList(commands, app, kPointKind); });
  commands.Add(ID_GROUP, [&commands, &app] {
    // Groups are for voice channels, so the current channel is tested first; if that fails,
    // MuxChecked is not called at all.
    if (!commands.VoiceChecked(app.m_currentChannel) || !commands.MuxChecked()) return;
    CGroupDlg dlg(app, app.FrameWindow());
    dlg.DoModal();
  });
  commands.Add(ID_SET_ROUTE, [&commands, &app] { MvipRoute(commands, app, 0); });
  commands.Add(ID_RESET_ROUTE, [&commands, &app] { MvipRoute(commands, app, 1); });
  commands.Add(ID_SWITCH_ROUTE, [&commands, &app] { MvipRoute(commands, app, 2); });
  // Needs neither check nor the application object, because the dialog only composes and shows
  // codes.
  commands.Add(ID_ZR_ROUTE, [&app] {
    CPortRouteDlg dlg(app.FrameWindow());
    dlg.DoModal();
  });
}
