// Slot records: clearing, traces, path, reading a recording and driving a set.
#include <sys/stat.h>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "analyzer/tone_analysis.h"

namespace kl::tone {
namespace {

// Opens a recording for reading: a regular file only.
std::FILE* openRecording(const char* path, const char* mode, uint64_t* size) {
  std::FILE* file = std::fopen(path, mode);
  if (file == nullptr) return nullptr;
  struct stat st {};
  if (fstat(fileno(file), &st) != 0 || !S_ISREG(st.st_mode)) {
    std::fclose(file);
    return nullptr;
  }
  if (size != nullptr) *size = static_cast<uint64_t>(st.st_size);
  return file;
}

int16_t* newTrace(uint64_t length) { return new (std::nothrow) int16_t[length](); }

// Measures the frequencies of the bursts the envelope shows above its floor
// (the envelope's own bursts may have begun in the noise, hum or babble
// before the tone): the peaks found, 0 when none.
int measureAboveFloor(std::FILE* file, uint32_t sampleCount, FREQ_PEAK* peaks, int16_t* spectrum) {
  TONE_BURST loud[TONE_BURST_SLOTS] = {};
  const int count = segmentBurstsAboveFloor(file, sampleCount, loud, TONE_MAX_BURSTS);
  return measureFrequencies(file, static_cast<int32_t>(sampleCount), peaks, loud, count, spectrum);
}

void copyTrace(const std::vector<int16_t>& spectrum, TONE_SLOT* slot) {
  if (slot->spectrumTrace != nullptr) std::copy(spectrum.begin(), spectrum.end(), slot->spectrumTrace);
}

bool samePeaks(const FREQ_PEAK* a, const FREQ_PEAK* b) {
  for (int p = 0; p < TONE_MAX_PEAKS; ++p) {
    if (a[p].frequency != b[p].frequency) return false;
  }
  return true;
}

// The envelope's bursts gave the burst measured; the cadence is read from the
// bursts in the bands of its frequencies, and the tone measured again on
// them. When the bands of those frequencies hold no bursts that can be told
// from the noise (the burst measured held no tone), the frequencies are
// measured once more on the bursts above the envelope's floor. Without a
// frequency, or with the tone's level lost in the noise of its bands, no
// burst boundary can be told from the noise: no cadence.
void findCadenceBursts(std::FILE* file, uint32_t sampleCount, TONE_SLOT* slot) {
  const auto samples = static_cast<int32_t>(sampleCount);
  bool aboveFloor = false;
  std::vector<int16_t> spectrum(kSpectrumLength);
  if (slot->peakCount == 0) {
    slot->peakCount = static_cast<uint16_t>(measureAboveFloor(file, sampleCount, slot->peaks, spectrum.data()));
    copyTrace(spectrum, slot);
    aboveFloor = true;
  }
  TONE_BURST band[TONE_BURST_SLOTS] = {};
  int found = slot->peakCount == 0
                  ? kBandUnresolved
                  : findBandBursts(file, sampleCount, slot->peaks, slot->peakCount, band, TONE_MAX_BURSTS);
  if (found == kBandUnresolved && !aboveFloor) {
    FREQ_PEAK again[TONE_MAX_PEAKS] = {};
    const int count = measureAboveFloor(file, sampleCount, again, spectrum.data());
    if (count > 0 && !samePeaks(again, slot->peaks)) {
      std::memcpy(slot->peaks, again, sizeof again);
      slot->peakCount = static_cast<uint16_t>(count);
      copyTrace(spectrum, slot);
      found = findBandBursts(file, sampleCount, slot->peaks, slot->peakCount, band, TONE_MAX_BURSTS);
    }
  }
  if (found == kBandUnresolved) {
    slot->status = SLOT_NO_CADENCE;
    return;
  }
  if (found < 0) return;
  std::memcpy(slot->bursts, band, sizeof band);
  slot->burstCount = static_cast<uint16_t>(found);

  FREQ_PEAK peaks[TONE_MAX_PEAKS] = {};
  const int measured = measureFrequencies(file, samples, peaks, band, found, spectrum.data());
  if (measured == 0) return;  // the bands' bursts are too short to measure: the envelope's measure stands
  std::memcpy(slot->peaks, peaks, sizeof peaks);
  slot->peakCount = static_cast<uint16_t>(measured);
  copyTrace(spectrum, slot);
}

}  // namespace

int clearCadencePattern(CADENCE_ELEMENT* pattern) {
  std::memset(pattern, 0, sizeof(CADENCE_ELEMENT) * TONE_PATTERN_ELEMENTS);
  return 1;
}

int clearFrequencyPeaks(FREQ_PEAK* peaks) {
  std::memset(peaks, 0, sizeof(FREQ_PEAK) * TONE_MAX_PEAKS);
  return 1;
}

int clearBurstList(TONE_BURST* bursts) {
  std::memset(bursts, 0, sizeof(TONE_BURST) * TONE_BURST_SLOTS);
  return 1;
}

void resetSlot(TONE_SLOT* slot) {
  slot->status = SLOT_RESET;
  clearCadencePattern(slot->pattern);
  clearFrequencyPeaks(slot->peaks);
  clearBurstList(slot->bursts);
  slot->pairCount = 0;
  slot->burstCount = 0;
  slot->peakCount = 0;
  slot->envelopeMax = 0;
}

void releaseTraces(TONE_SLOT* slot) {
  delete[] slot->envelopeTrace;
  delete[] slot->spectrumTrace;
  slot->envelopeTrace = nullptr;
  slot->spectrumTrace = nullptr;
  slot->envelopeLength = 0;
  slot->spectrumLength = 0;
}

int setTonePath(TONE_SLOT* slot, const char* path) {
  if (path == nullptr) return 0;
  const size_t length = std::strlen(path);
  if (length >= TONE_PATH_SIZE) return 0;
  std::memcpy(slot->path, path, length + 1);
  return 1;
}

int fileExists(const char* path) {
  if (path == nullptr || path[0] == '\0') return 0;
  std::FILE* file = openRecording(path, "r", nullptr);
  if (file == nullptr) return 0;
  std::fclose(file);
  return 1;
}

int readToneFile(TONE_SLOT* slot) {
  uint64_t size = 0;
  std::FILE* file = nullptr;
  if (std::memchr(slot->path, '\0', TONE_PATH_SIZE) != nullptr) file = openRecording(slot->path, "rb", &size);
  // A recording needs at least one sample, and no more than the trace length can count.
  const uint64_t samples = size / 2;
  if (file == nullptr || samples == 0 || samples > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) {
    if (file != nullptr) std::fclose(file);
    slot->status = SLOT_FILE_ERROR;
    return 0;
  }
  const uint32_t sampleCount = static_cast<uint32_t>(samples);

  releaseTraces(slot);
  slot->envelopeTrace = newTrace(sampleCount);
  slot->envelopeLength = slot->envelopeTrace != nullptr ? static_cast<int32_t>(sampleCount) : 0;
  slot->burstCount = static_cast<uint16_t>(
      computeEnvelope(file, sampleCount, slot->bursts, TONE_MAX_BURSTS, &slot->envelopeMax, slot->envelopeTrace));

  slot->spectrumTrace = newTrace(kSpectrumLength);
  slot->spectrumLength = slot->spectrumTrace != nullptr ? kSpectrumLength : 0;
  slot->peakCount = static_cast<uint16_t>(measureFrequencies(file, static_cast<int32_t>(sampleCount), slot->peaks,
                                                             slot->bursts, slot->burstCount, slot->spectrumTrace));
  slot->status = SLOT_OK;

  if (slot->burstCount > 0) findCadenceBursts(file, sampleCount, slot);
  std::fclose(file);
  return 1;
}

int analyseSlots(TONE_SLOT* slots, int32_t count) {
  for (int32_t i = 0; i < count; ++i) resetSlot(&slots[i]);
  int read = 0;
  for (int32_t i = 0; i < count; ++i) read += readToneFile(&slots[i]);
  if (read == 0) return 0;
  for (int32_t i = 0; i < count; ++i) analyseCadence(&slots[i]);
  return 1;
}

}  // namespace kl::tone
