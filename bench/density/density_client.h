// The benchmark's client process: an application that plays a file on half
// of the channels of every board and records to files on the other half, at
// once, through the boards' devices ("\\.\ZRPCI<n>", overlapped), each
// operation ended by its time limit.
#pragma once

#include <string>

namespace density {

struct ClientPlan {
  unsigned boards = 8;
  unsigned channelsPerBoard = 8;
  unsigned seconds = 0;     // each operation's time limit
  std::string dir;          // the record files go here
  std::string playFile;     // mu-law, longer than the limit
};

// Even channels play, odd channels record.
inline bool playsOn(unsigned channel) { return channel % 2 == 0; }
std::string recordFileOf(const ClientPlan& plan, unsigned board, unsigned channel);

// Runs the client: starts every operation, writes "started" to stdout once
// all of them are under way, waits for them all and writes one line per
// failure and a last line "ended by their time limit: N of M". Returns the
// exit code (0 when every operation ended by its time limit).
int runClient(const ClientPlan& plan);

}  // namespace density
