// The device transport's settings: the access rule's check of a peer.
#include "nt/transport_settings.h"

#include <unistd.h>

#include <algorithm>

namespace kl::nt {

bool accessAllowed(const DeviceAccessRule& rule, const ClientIdentity& peer) {
  if (!rule.onlyListed && (peer.uid == 0 || peer.uid == uint32_t(getuid()))) return true;
  if (rule.everyone) return true;
  if (std::find(rule.users.begin(), rule.users.end(), peer.uid) != rule.users.end()) return true;
  for (uint32_t g : rule.groups) {
    if (g == peer.gid) return true;
    if (std::find(peer.groups.begin(), peer.groups.end(), g) != peer.groups.end()) return true;
  }
  return false;
}

}  // namespace kl::nt
