// The benchmark's client process: an application that places calls on half
// of the lines, then plays a file on half of the channels and records to
// files on the other half, at once, through the boards' devices
// ("\\.\ZRPCI<n>", overlapped, or the one "\\.\KLDSP" of the ISA boards), in
// coding formats that change from channel to channel, each operation ended
// by its time limit.
#pragma once

#include <cstdint>
#include <string>

namespace density {

struct ClientPlan {
  unsigned channels = 64;  // the first this many channels of the world work
  unsigned channelsPerBoard = 8;
  bool isa = false;      // the ISA driver's one device, channels numbered over all its boards
  unsigned seconds = 0;  // each operation's time limit
  std::string dir;       // the play files are here; the record files go here
};

// The coding formats, one after the other over the channels.
uint16_t formatOf(unsigned channel);
// Even channels play, odd channels record.
inline bool playsOn(unsigned channel) { return channel % 2 == 0; }
// The first half of each board's lines call a far end before their operation.
inline bool callsOn(unsigned channel, unsigned channelsPerBoard) {
  return channel % channelsPerBoard < channelsPerBoard / 2;
}
// The number the line of a channel calls (a party of the world).
std::string partyNumberOf(unsigned channel);
std::string playFileOf(const ClientPlan& plan, uint16_t format);
std::string recordFileOf(const ClientPlan& plan, unsigned channel);

// Runs the client: dials every call, starts every operation, writes
// "started" to stdout once all of them are under way, waits for them all and
// writes one line per failure and a last line "ended by their time limit: N
// of M". Returns the exit code (0 when every operation ended by its time
// limit).
int runClient(const ClientPlan& plan);

}  // namespace density
