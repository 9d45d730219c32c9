// Conference groups built out of bus routes, for a driver that switches only
// routes: the group records, their member lists and each channel's
// membership. Every channel c talks on bus slot c; the routes are made by the
// functions KLSetRoute and KLResetRoute are shims over (route_emulation.h).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "kldspdll/klswitch.h"

namespace kldsp {

class ConferenceGroups {
 public:
  static constexpr int kMaxGroups = 32;
  static constexpr int kMaxMembers = 8;

  // Empties the tables: N / 2 groups (at most 32) for N voice channels, and
  // a membership for each of `channels` channels.
  void reset(int voiceChannels, int channels);
  // Every group closed and emptied, every membership cleared.
  void clear();
  int groupCount() const { return groupCount_; }

  // The emulated exports; titles and refusals as the exports log them.
  uint32_t open(int32_t* group);
  uint32_t close(int group);
  uint32_t resetGroup(int group);
  uint32_t enter(int group, int channel, int direction);
  uint32_t leave(int group, int channel);
  uint32_t hold(int group);
  uint32_t unhold(int group);
  uint32_t status(int group, KL_GROUP_STATUS* out) const;

 private:
  struct MemberList {
    std::array<int, kMaxMembers> entries;
    int count = 0;
    MemberList() { entries.fill(-1); }
    void add(int channel);
    void remove(int channel);
    bool contains(int channel) const;
    void clear() { *this = MemberList{}; }
    const int* begin() const { return entries.data(); }
    const int* end() const { return entries.data() + count; }
  };
  struct Group {
    uint32_t state = GROUP_NONE;
    uint32_t members = 0;
    uint32_t talking = 0;
    uint32_t listening = 0;
    MemberList talkers;
    MemberList listeners;
    MemberList both;
    MemberList selfListeners;  // listeners routed to their own slot while no one talks
  };
  struct Membership {
    int member = -1;  // the channel's own number while it is in a group
    int direction = 0;
    int group = -1;
  };

  struct Route {
    int channel;
    int slot;
    int direction;
  };

  // Every route a group's members make.
  static std::vector<Route> routesOf(const Group& g);
  // Checks the group number for an export; logs and stores the refusal.
  bool validGroup(int group, const char* title) const;
  Membership* membership(int channel);
  void join(Group& g, int group, int channel, int direction);
  void part(Group& g, int channel);
  // Makes (or removes) every route of a group: self-listen routes, then per
  // talking member its talk route and the listen routes to it. Every route
  // is tried; the first failure is returned, each logged under `title`.
  uint32_t setAllRoutes(const Group& g, const char* title, const char* failure);
  uint32_t resetAllRoutes(const Group& g, const char* title, const char* failure);
  static uint32_t removeSelfListening(Group& g);

  int groupCount_ = 0;
  std::array<Group, kMaxGroups> groups_{};
  std::vector<Membership> channels_;  // index = global number - 1
};

}  // namespace kldsp
