/*
 * Turns the settings into the work of a recording run. BuildRecordJobs queues what to dial and
 * where to store it, while MakeRecordRun gathers channels and time limits; RecordControl and
 * MaxTimeOfType then derive the limits of one tone type from that run.
 */
#include "record_jobs.h"

#include "profiler_commands.h"

namespace {

constexpr uint32_t kStartControl = 64;
constexpr uint32_t kRawLinearFile = 32;

}  // namespace

RecordRun MakeRecordRun(const ProfilerSettings& settings, int wizardMode, const UserToneSteps& user) {
  RecordRun run;
  run.recordChannel = settings.setup.channel;
  run.autoMode = settings.call.autoMode != 0;
  run.setChannels = {settings.setup.cpm1Chan, settings.setup.cpm2Chan};
  if (wizardMode == WIZARD_MANUAL) run.setChannels = {settings.setup.channel, settings.setup.channel};
  const CallSettings& c = settings.call;
  // Seconds become milliseconds, in tone order, because later code indexes with toneType -
  // TONE_DIAL. A maxRingback of 20 gives maxTimeMs[1] = 20000.
  run.maxTimeMs = {uint32_t(c.maxDial) * 1000, uint32_t(c.maxRingback) * 1000, uint32_t(c.maxBusy) * 1000,
                   uint32_t(c.maxHangup) * 1000};
  run.hookWaitMs = uint32_t(c.maxHook) * 1000 + 500;
  run.user = user;
  return run;
}

std::deque<RecordJob> BuildRecordJobs(const ProfilerSettings& settings, int wizardMode) {
  std::deque<RecordJob> jobs;
  const bool manual = wizardMode == WIZARD_MANUAL;
  const std::array<int, kCpmSets> chosen = {settings.call.cpmSet1, settings.call.cpmSet2};
  const std::array<QString, kCpmSets> prefixes = {settings.setup.prefix1, settings.setup.prefix2};
  const std::array<QString, kCpmSets> phones = {manual ? settings.setup.externalPhone : settings.setup.phone1,
                                                manual ? settings.setup.externalPhone : settings.setup.phone2};
  for (int s = 0; s < kCpmSets; ++s) {
    // Only exactly 1 selects a set or a tone; any other value counts as off.
    if (chosen[size_t(s)] != 1) continue;
    const QString& prefix = prefixes[size_t(s)];
    // The comma appears only with a prefix: "9" and "555" give "9,555". The manual wizard still
    // uses each set's own prefix.
    const QString dial = prefix.isEmpty() ? phones[size_t(s)] : prefix + "," + phones[size_t(s)];
    for (int t = 0; t < kTonesPerSet; ++t) {
      if (settings.call.record[size_t(s)][size_t(t)] != 1) continue;
      // Jobs number tones and sets from 1, while DataFile takes indexes from 0.
      jobs.push_back(RecordJob{TONE_DIAL + t, s + 1, dial, settings.files.DataFile(s, t)});
    }
  }
  return jobs;
}

KL_IO_CONTROL RecordControl(int toneType, const RecordRun& run) {
  KL_IO_CONTROL io{};
  io.StartControl = kStartControl;
  io.FileType = kRawLinearFile;
  switch (toneType) {
    case TONE_DIAL:
      io.MaxTime = run.maxTimeMs[0];
      io.MaxSilence = 2000;
      break;
    case TONE_RINGBACK:
    case TONE_BUSY:
    case TONE_HANGUP:
      io.MaxTime = run.maxTimeMs[size_t(toneType - TONE_DIAL)];
      io.MaxSilence = 6000;
      io.MaxNoise = 4000;
      break;
    case TONE_USER:
      // The silence and noise limits stay 0 from the initialiser here.
      io.MaxTime = run.autoMode ? uint32_t(run.user.recordMs) : 0;
      break;
    default:
      break;
  }
  return io;
}

uint32_t MaxTimeOfType(int toneType, const RecordRun& run) {
  if (toneType >= TONE_DIAL && toneType <= TONE_HANGUP) return run.maxTimeMs[size_t(toneType - TONE_DIAL)];
  if (toneType == TONE_USER) {
    // The sum is made in 64 bits so it cannot overflow. A delay of 500 and a recording of 5000
    // give 5500, cut to 5000; negative totals give 0.
    const int64_t ms = run.user.delay == 1 ? int64_t(run.user.delayMs) + run.user.recordMs : run.user.recordMs;
    return ms > 0 ? uint32_t(ms / 1000 * 1000) : 0;
  }
  return 0;
}

const char* ToneTypeName(int toneType) {
  static const char* const kNames[] = {"DIAL", "RINGBACK", "BUSY", "HANGUP", "USER"};
  return toneType >= TONE_DIAL && toneType <= TONE_USER ? kNames[toneType - TONE_DIAL] : "";
}
