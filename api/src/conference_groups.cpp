/*
 * Turns conference membership into talk and listen routes: a talking member talks on its own slot,
 * and the other members that listen get a route to that slot. open() claims a group, enter() and
 * leave() change the routes of one member, and hold(), unhold() and resetGroup() work on the whole
 * set that routesOf() derives from the member lists. Those lists and the per-channel membership
 * records describe the same state, so they must change together. reset() sets how many groups and
 * channels are accepted.
 */
#include "conference_groups.h"

#include <algorithm>

#include "kldspdll/klstatus.h"
#include "route_emulation.h"
#include "text_log.h"
#include "win32/winbase.h"

namespace kldsp {
namespace {

// Result for a request that could not be met in the present state, such as no free group. Unlike
// refuse(), these paths leave the last error alone.
constexpr uint32_t kNotDone = 0xFFFFFFFFu;

// For refusals that must also show in the last error: the status returned and the last error are
// the same value.
uint32_t refuse(const char* title, const char* text, uint32_t status) {
  logMessage(kLogError, title, "%s", text);
  SetLastError(status);
  return status;
}

// Lets a series of route changes run to its end and still report its earliest failure: results 0,
// 5, 7 leave 5.
void keepFirst(uint32_t* first, uint32_t status) {
  if (*first == 0) *first = status;
}

// Talking always concerns the channel's own slot; listening names the slot of the channel to be
// heard.
uint32_t talk(int c) { return setRoute(c, c, KL_ROUTE_TALK); }
uint32_t stopTalking(int c) { return resetRoute(c, c, KL_ROUTE_TALK); }
uint32_t listen(int c, int to) { return setRoute(c, to, KL_ROUTE_LISTEN); }
uint32_t stopListening(int c, int to) { return resetRoute(c, to, KL_ROUTE_LISTEN); }

}  // namespace

// A full list drops the channel without a sign. enter() prevents this by refusing a new member
// once the group holds kMaxMembers.
void ConferenceGroups::MemberList::add(int channel) {
  if (count < kMaxMembers) entries[count++] = channel;
}

// Closes the gap and keeps the order of the rest; the freed last entry becomes -1. A channel not
// in the list changes nothing, so part() can call this without asking first.
void ConferenceGroups::MemberList::remove(int channel) {
  int* last = entries.data() + count;
  int* found = std::find(entries.data(), last, channel);
  if (found == last) return;
  std::copy(found + 1, last, found);
  entries[--count] = -1;
}

bool ConferenceGroups::MemberList::contains(int channel) const { return std::find(begin(), end(), channel) != end(); }

// Allows one group for every two voice channels, up to kMaxGroups: 31 voice channels ask for 15.
// Membership records cover the given channel count, and a negative count is taken as none.
void ConferenceGroups::reset(int voiceChannels, int channels) {
  groupCount_ = std::clamp(voiceChannels / 2, 0, kMaxGroups);
  channels_.assign(static_cast<size_t>(std::max(channels, 0)), Membership{});
  clear();
}

// Only forgets the records and sends no route requests, so it suits a state in which the routes
// themselves are already gone. The number of groups and channels stays.
void ConferenceGroups::clear() {
  groups_.fill(Group{});
  std::fill(channels_.begin(), channels_.end(), Membership{});
}

bool ConferenceGroups::validGroup(int group, const char* title) const {
  if (group >= 0 && group < groupCount_) return true;
  logMessage(kLogError, title, "Invalid group number %d", group);
  SetLastError(KL_RET_INVALID_PARAM);
  return false;
}

// Channels count from 1 and the records from 0. Null marks a channel outside the table, which
// enter() and leave() refuse.
ConferenceGroups::Membership* ConferenceGroups::membership(int channel) {
  if (channel < 1 || static_cast<size_t>(channel) > channels_.size()) return nullptr;
  return &channels_[static_cast<size_t>(channel) - 1];
}

// Bookkeeping only; routes are the caller's task. The channel must already have passed the
// membership() check, since the pointer is used untested. A DIR_BOTH member raises both the
// talking and listening counts but counts once as a member.
void ConferenceGroups::join(Group& g, int group, int channel, int direction) {
  if (direction == DIR_TALK) g.talkers.add(channel);
  if (direction == DIR_LISTEN) g.listeners.add(channel);
  if (direction == DIR_BOTH) g.both.add(channel);
  if (direction != DIR_LISTEN) ++g.talking;
  if (direction != DIR_TALK) ++g.listening;
  ++g.members;
  *membership(channel) = Membership{channel, direction, group};
}

// The reverse of join(). The record is cleared last because its direction decides which list and
// which counts change.
void ConferenceGroups::part(Group& g, int channel) {
  Membership* m = membership(channel);
  if (m->direction == DIR_TALK) g.talkers.remove(channel);
  if (m->direction == DIR_LISTEN) g.listeners.remove(channel);
  if (m->direction == DIR_BOTH) g.both.remove(channel);
  g.selfListeners.remove(channel);
  if (m->direction != DIR_LISTEN) --g.talking;
  if (m->direction != DIR_TALK) --g.listening;
  --g.members;
  *m = Membership{};
}

// Used as soon as someone starts to talk. The list is emptied even when a route could not be
// reset, and the first failure is returned.
uint32_t ConferenceGroups::removeSelfListening(Group& g) {
  uint32_t first = 0;
  for (int l : g.selfListeners) keepFirst(&first, stopListening(l, l));
  g.selfListeners.clear();
  return first;
}

// Every route a group's members make: listeners on their own slot while no
// one talks, then per talking member its talk route and the routes of those
// who hear it.
std::vector<ConferenceGroups::Route> ConferenceGroups::routesOf(const Group& g) {
  // For one talker, one listener and one member doing both, this gives five routes: two talk
  // routes, the listener on both speakers, and the third member on the talker.
  std::vector<Route> routes;
  for (int l : g.selfListeners) routes.push_back({l, l, KL_ROUTE_LISTEN});
  for (int t : g.talkers) {
    routes.push_back({t, t, KL_ROUTE_TALK});
    for (int l : g.listeners) routes.push_back({l, t, KL_ROUTE_LISTEN});
    for (int m : g.both) routes.push_back({m, t, KL_ROUTE_LISTEN});
  }
  for (int m : g.both) {
    routes.push_back({m, m, KL_ROUTE_TALK});
    for (int l : g.listeners) routes.push_back({l, m, KL_ROUTE_LISTEN});
    for (int other : g.both) {
      // A member is not routed to hear itself. The outer loop visits both members of a pair, so
      // each direction between them is produced once.
      if (other != m) routes.push_back({other, m, KL_ROUTE_LISTEN});
    }
  }
  return routes;
}

// A failed route does not stop the others: each failure is logged and the first is returned.
uint32_t ConferenceGroups::setAllRoutes(const Group& g, const char* title, const char* failure) {
  uint32_t first = 0;
  for (const Route& r : routesOf(g)) {
    if (const uint32_t status = setRoute(r.channel, r.slot, r.direction)) {
      logMessage(kLogError, title, "%s", failure);
      keepFirst(&first, status);
    }
  }
  return first;
}

uint32_t ConferenceGroups::resetAllRoutes(const Group& g, const char* title, const char* failure) {
  uint32_t first = 0;
  for (const Route& r : routesOf(g)) {
    if (const uint32_t status = resetRoute(r.channel, r.slot, r.direction)) {
      logMessage(kLogError, title, "%s", failure);
      keepFirst(&first, status);
    }
  }
  return first;
}

// Hands out the lowest-numbered free group.
uint32_t ConferenceGroups::open(int32_t* group) {
  if (!group) return refuse("KLOpenGroup", "Pointer is NULL", KL_RET_INVALID_PARAM);
  for (int k = 0; k < groupCount_; ++k) {
    if (groups_[k].state != GROUP_NONE) continue;
    groups_[k].state = GROUP_ACTIVE;
    *group = k;
    return 0;
  }
  logMessage(kLogError, "KLOpenGroup", "No free group");
  return kNotDone;
}

uint32_t ConferenceGroups::close(int group) {
  if (!validGroup(group, "KLCloseGroup")) return KL_RET_INVALID_PARAM;
  Group& g = groups_[group];
  // A group on hold is refused here as well, so it has to be taken off hold before it can be
  // closed.
  if (g.state != GROUP_ACTIVE) {
    logMessage(kLogError, "KLCloseGroup", "Group is not Active");
    return kNotDone;
  }
  // The routes must come down while the member lists still name them; wiping the record first
  // would leave nothing to derive them from.
  if (g.members > 0) {
    if (const uint32_t status = resetGroup(group)) {
      logMessage(kLogError, "KLCloseGroup", "ResetRoute Failed..");
      return status;
    }
  }
  g = Group{};
  return 0;
}

uint32_t ConferenceGroups::resetGroup(int group) {
  if (!validGroup(group, "KLResetGroup")) return KL_RET_INVALID_PARAM;
  Group& g = groups_[group];
  if (g.state == GROUP_HOLD) return refuse("KLResetGroup", "Group is already on Hold", KL_RET_INVALID_PARAM);
  // An empty group counts as success and keeps its state.
  if (g.members == 0) {
    logMessage(kLogError, "KLResetGroup", "There are no channels in the Group");
    return 0;
  }
  uint32_t first = 0;
  for (const Route& r : routesOf(g)) {
    const uint32_t status = resetRoute(r.channel, r.slot, r.direction);
    if (status == 0) continue;
    // A talk route that stays up ends the reset at once, with lists and memberships intact so it
    // can be tried again. A failed listen route is only remembered, and the remaining routes are
    // still taken down.
    if (r.direction == KL_ROUTE_TALK) {
      // The members stay recorded while one of them still talks.
      logMessage(kLogError, "KLResetGroup", "KLResetGroup() Failed");
      return status;
    }
    keepFirst(&first, status);
  }
  // The channels' own records are released before the group is wiped, because only the lists tell
  // which channels belonged to it. Otherwise enter() would go on refusing them.
  for (const MemberList* list : {&g.talkers, &g.listeners, &g.both}) {
    for (int c : *list) *membership(c) = Membership{};
  }
  g = Group{};
  return first;
}

uint32_t ConferenceGroups::enter(int group, int channel, int direction) {
  if (!validGroup(group, "KLEnterGroup")) return KL_RET_INVALID_PARAM;
  Group& g = groups_[group];
  Membership* m = membership(channel);
  if (g.state != GROUP_ACTIVE) return refuse("KLEnterGroup", "Group is not Active", KL_RET_INVALID_PARAM);
  if (g.members >= kMaxMembers) {
    return refuse("KLEnterGroup", "group can't have more than 8 channels", KL_RET_INVALID_PARAM);
  }
  // A channel can be in one group at a time: the test looks at membership of any group, not just
  // this one.
  if (!m || m->member != -1) return refuse("KLEnterGroup", "channel is already in the group", KL_RET_INVALID_CHANNEL);
  if (direction != DIR_TALK && direction != DIR_LISTEN && direction != DIR_BOTH) {
    return refuse("KLEnterGroup", "Invalid direction", KL_RET_INVALID_PARAM);
  }

  uint32_t first = 0;
  if (direction == DIR_TALK || direction == DIR_BOTH) {
    // The talk route is set before anything is recorded, so its failure leaves the group
    // unchanged. Later listen failures are returned too, but by then the channel is a member and
    // stays one.
    if (const uint32_t status = talk(channel)) {
      logMessage(kLogError, "KLEnterGroup", "SetRoute Failed..");
      return status;
    }
  }
  if (direction == DIR_TALK) {
    join(g, group, channel, direction);
    // There is now someone to hear, so listeners parked on their own slots are taken off before
    // they are routed to the new talker.
    keepFirst(&first, removeSelfListening(g));
    for (int l : g.listeners) keepFirst(&first, listen(l, channel));
    for (int b : g.both) keepFirst(&first, listen(b, channel));
    return first;
  }
  if (direction == DIR_LISTEN) {
    join(g, group, channel, direction);
    // With no one talking yet, the listener is put on its own slot and noted in selfListeners, so
    // that the next talker's entry can undo it.
    if (g.talkers.count == 0 && g.both.count == 0) {
      keepFirst(&first, listen(channel, channel));
      g.selfListeners.add(channel);
    }
    for (int t : g.talkers) keepFirst(&first, listen(channel, t));
    for (int b : g.both) keepFirst(&first, listen(channel, b));
    return first;
  }
  join(g, group, channel, direction);
  for (int t : g.talkers) keepFirst(&first, listen(channel, t));
  keepFirst(&first, removeSelfListening(g));
  for (int l : g.listeners) keepFirst(&first, listen(l, channel));
  // The new channel is already in this list, hence the skip. If 3 and 5 both talk and listen when
  // 7 enters, 7 is routed to each of them and each of them to 7, four listen routes in all.
  for (int b : g.both) {
    if (b == channel) continue;
    keepFirst(&first, listen(channel, b));
    keepFirst(&first, listen(b, channel));
  }
  return first;
}

uint32_t ConferenceGroups::leave(int group, int channel) {
  if (!validGroup(group, "KLLeaveGroup")) return KL_RET_INVALID_PARAM;
  Group& g = groups_[group];
  Membership* m = membership(channel);
  if (g.state != GROUP_ACTIVE) return refuse("KLLeaveGroup", "Group is not active", KL_RET_INVALID_PARAM);
  // The recorded group must match, so a channel cannot be taken out through another group's
  // number.
  if (!m || m->member == -1 || m->group != group) {
    return refuse("KLLeaveGroup", "channel is not available to group", KL_RET_INVALID_CHANNEL);
  }
  uint32_t first = 0;
  switch (m->direction) {
    case DIR_TALK:
      // If the channel cannot be silenced, it stays a full member and no listen route is touched.
      if (const uint32_t status = stopTalking(channel)) {
        logMessage(kLogError, "KLLeaveGroup", "ResetRoute Failed..");
        return status;
      }
      for (int l : g.listeners) keepFirst(&first, stopListening(l, channel));
      for (int b : g.both) keepFirst(&first, stopListening(b, channel));
      break;
    case DIR_LISTEN:
      // A listener has either its own slot or the talkers' slots to leave, depending on whether
      // someone talks.
      if (g.selfListeners.contains(channel)) keepFirst(&first, stopListening(channel, channel));
      for (int t : g.talkers) keepFirst(&first, stopListening(channel, t));
      for (int b : g.both) keepFirst(&first, stopListening(channel, b));
      break;
    default:
      if (const uint32_t status = stopTalking(channel)) {
        logMessage(kLogError, "KLLeaveGroup", "ResetRoute Failed..");
        return status;
      }
      for (int t : g.talkers) keepFirst(&first, stopListening(channel, t));
      for (int l : g.listeners) keepFirst(&first, stopListening(l, channel));
      for (int b : g.both) {
        if (b == channel) continue;
        keepFirst(&first, stopListening(channel, b));
        keepFirst(&first, stopListening(b, channel));
      }
      break;
  }
  // Done after the route changes, whose choice depends on the recorded direction and on the lists.
  // Failed listen resets do not keep the channel in the group.
  part(g, channel);
  return first;
}

// Takes the routes down but keeps members and counts, so unhold() can rebuild the same conference.
// The group is on hold even when a route could not be reset.
uint32_t ConferenceGroups::hold(int group) {
  if (!validGroup(group, "KLHoldGroup")) return KL_RET_INVALID_PARAM;
  Group& g = groups_[group];
  if (g.state == GROUP_HOLD) return refuse("KLHoldGroup", "Group is already on Hold", KL_RET_INVALID_PARAM);
  if (g.state != GROUP_ACTIVE) return refuse("KLHoldGroup", "Group is not Active", KL_RET_INVALID_PARAM);
  g.state = GROUP_HOLD;
  const uint32_t status = resetAllRoutes(g, "KLHoldGroup", "KLResetRoute() .. failed");
  // Cleared only after the routes were derived from it; unhold() works it out afresh.
  g.selfListeners.clear();
  return status;
}

uint32_t ConferenceGroups::unhold(int group) {
  if (!validGroup(group, "KLUnholdGroup")) return KL_RET_INVALID_PARAM;
  Group& g = groups_[group];
  if (g.state != GROUP_HOLD) return refuse("KLUnholdGroup", "Group is already on Hold", KL_RET_INVALID_PARAM);
  g.state = GROUP_ACTIVE;
  // With no talking member, all the listeners go back to their own slots, and the list must be
  // ready before setAllRoutes() derives the routes.
  if (g.talkers.count == 0 && g.both.count == 0) g.selfListeners = g.listeners;
  return setAllRoutes(g, "KLUnholdGroup", "KLSeRoute() .. failed");
}

uint32_t ConferenceGroups::status(int group, KL_GROUP_STATUS* out) const {
  if (!validGroup(group, "KLStatusGroup")) return KL_RET_INVALID_PARAM;
  if (!out) return refuse("KLStatusGroup", "Pointer is NULL", KL_RET_INVALID_PARAM);
  const Group& g = groups_[group];
  // Only an active group is described; for one on hold or not open the caller's structure stays
  // unwritten.
  if (g.state != GROUP_ACTIVE) return kNotDone;
  *out = KL_GROUP_STATUS{g.state, g.members, g.talking, g.listening};
  return 0;
}

}  // namespace kldsp
