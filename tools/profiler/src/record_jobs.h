// Recording jobs: one per selected tone of each selected CPM set, the run's
// channels and limits taken from the settings, and the record control block
// of each tone type.
#pragma once

#include <QString>

#include <array>
#include <cstdint>
#include <deque>

#include "kldspdll/kldspdll.h"
#include "profiler_settings.h"

enum : int { TONE_DIAL = 1, TONE_RINGBACK, TONE_BUSY, TONE_HANGUP, TONE_USER };
// currentType once the run has ended.
inline constexpr int kRunFinished = 6;

struct RecordJob {
  int toneType = 0;  // TONE_DIAL .. TONE_USER
  int cpmSet = 1;    // 1 or 2
  QString dialString;
  QString path;
};

// The user tone's recording steps.
struct UserToneSteps {
  int offhook = 1, dial = 1, delay = 1, recording = 1;
  int delayMs = 1000, recordMs = 5000;
};

struct RecordRun {
  int recordChannel = 1;                    // dials, records, stops and hooks every job
  std::array<int, kCpmSets> setChannels{};  // the line of each set's number
  bool autoMode = true;
  std::array<uint32_t, 4> maxTimeMs{};  // DIAL, RINGBACK, BUSY, HANGUP
  uint32_t hookWaitMs = 1500;           // pause before each job
  UserToneSteps user;
};

// The run of the settings; in the manual wizard both sets use the channel for dialing.
RecordRun MakeRecordRun(const ProfilerSettings& settings, int wizardMode, const UserToneSteps& user);
// The jobs in order: set 1's, then set 2's, each DIAL, RINGBACK, BUSY, HANGUP, USER as
// selected. The manual wizard dials "ExternalPhone" for both sets.
std::deque<RecordJob> BuildRecordJobs(const ProfilerSettings& settings, int wizardMode);
// The record control block of a tone type: raw 16-bit linear PCM with its limits.
KL_IO_CONTROL RecordControl(int toneType, const RecordRun& run);
// The longest recording of a type in ms (the USER steps' time in whole seconds), else 0.
uint32_t MaxTimeOfType(int toneType, const RecordRun& run);
// "DIAL", "RINGBACK", "BUSY", "HANGUP", "USER".
const char* ToneTypeName(int toneType);
