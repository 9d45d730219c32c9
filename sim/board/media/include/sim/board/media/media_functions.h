// The firmware's media functions: play and record in the voice coding
// formats through the channel data areas, generated tones, the codec gains,
// and the switching of channel audio over the TDM bus.
//
// registerMediaFunctions() adds the "media" module to every DSP that starts
// afterwards. Per channel and 20 ms frame the module takes what the line
// delivered (times the TDM gain), adds what the channel listens to on the
// bus: that is the record input. What the channel plays (data and tones) and
// what it listens to on the bus go to the line (times the volume). The line
// audio plus what the channel plays is what it talks onto its bus slots.
#pragma once

#include <cstdint>
#include <memory>

#include "sim/board/firmware.h"
#include "sim/board/media/tdm_bus.h"
#include "sim/line/audio.h"

namespace kl::sim::board {

struct MediaSetup {
  // The bus every board of the world shares (one is made when empty).
  std::shared_ptr<media::TdmBus> bus;
};

// The line functions (registerLineFunctions) move a voice channel's audio to
// and from its line port; the media functions take what the channel heard
// from them and add what it sends. A channel whose DSP runs no line
// functions has its line port's frames moved by the media functions.
void registerMediaFunctions(MediaSetup setup = {});

// What a channel's media functions counted since its DSP's firmware started.
struct MediaCounters {
  uint64_t playRequests = 0;        // play-data messages posted
  uint64_t playUnderrunFrames = 0;  // frames a running play had no data for
  uint64_t playLateHalves = 0;      // gaps in a running play: a half that came after its turn
  uint64_t recordHalves = 0;        // record-data messages posted
  uint64_t recordOverwrites = 0;    // halves filled again before the host freed them
  uint64_t refusedData = 0;         // play data for a half that was not asked for
};

// The counters of a channel of a running DSP (all 0 when there is none); the
// DSP by its number on the board (1-4 on a 16-channel ISA board).
MediaCounters mediaCounters(const BoardIdentity& board, unsigned dsp, unsigned local);

}  // namespace kl::sim::board
