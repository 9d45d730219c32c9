// The phone-side ("station") tone table as the Tone Setup dialog edits it:
// the application's copy of each tone's definition, by tone id 0..8.
#pragma once

#include <cstdint>

#include "kldspdll/kldspdll.h"

class StationTones {
 public:
  // The stored definition of a tone, null for an id outside the table.
  virtual const ZRQL_TONE_PARAMS* StationTone(int toneId) const = 0;
  // Stores a definition; once the defaults are in, sends it to the library too.
  virtual void DefineStationTone(int toneId, uint16_t on1, uint16_t off1, uint16_t on2, uint16_t off2, uint16_t freq1,
                                 uint16_t freq2, uint16_t volume, uint16_t cycles) = 0;
  virtual void DefineDefaultStationTones() = 0;

 protected:
  ~StationTones() = default;
};
