// The channel settings the library keeps so that a driver which restarted
// under it gets them again.
#pragma once

namespace kldsp {

// Sends every voice channel the event mask and ring count KLSetEvents last
// asked for on it, while a reopen of the devices holds their exclusive side.
void restoreEventSettings();

}  // namespace kldsp
