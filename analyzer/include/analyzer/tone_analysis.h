// The tone analysis core: finds the tone bursts of a raw recording (16-bit
// signed little-endian PCM, 8000 samples per second, mono, no header),
// measures up to three frequencies of one burst and finds the repeating
// on/off cadence. Free functions over caller-owned records; none keeps state.
// Integer results: 1 success, 0 failure, or a count.
#pragma once

#include <cstdint>
#include <cstdio>

#include "analyzer/tone_slot.h"

namespace kl::tone {

inline constexpr uint32_t kSampleRate = 8000;
inline constexpr uint32_t kBlockSamples = 4096;    // file blocks of 8192 bytes
inline constexpr uint32_t kMinBurstSamples = 800;  // 100 ms
inline constexpr int kSpectrumLog2 = 12;
inline constexpr int kSpectrumLength = 1 << kSpectrumLog2;  // 4096
inline constexpr int kSpectrumBins = kSpectrumLength / 2;   // bins 0..2047 carry the spectrum
inline constexpr int kClusterPercent = 15;
inline constexpr int kClusterMs = 40;

// Record helpers.
int clearCadencePattern(CADENCE_ELEMENT* pattern);  // the 6 elements
int clearFrequencyPeaks(FREQ_PEAK* peaks);          // the 3 peaks
int clearBurstList(TONE_BURST* bursts);             // the 9 bursts
// Status 0, pattern, peaks, bursts and counts zeroed; path, slotIndex,
// useInProfile and the traces kept.
void resetSlot(TONE_SLOT* slot);
// Frees both traces and zeroes their pointers and lengths.
void releaseTraces(TONE_SLOT* slot);
// Copies a path of at most 127 characters into the slot; a longer path (or
// none) is refused with 0 and the slot's path is left unchanged.
int setTonePath(TONE_SLOT* slot, const char* path);

// Cadence.
int isWithinTolerance(int32_t ref, int32_t value, int32_t percent, int32_t ms);
// Adds value to the first cluster whose mean it matches, else appends a new
// cluster (while fewer than TONE_MAX_CLUSTERS exist). Returns the new count.
int addToCluster(DURATION_CLUSTER* clusters, int32_t count, int32_t value, int32_t percent, int32_t ms);
int compareClusterCount(const DURATION_CLUSTER* first, const DURATION_CLUSTER* second);
int sortClusters(DURATION_CLUSTER* clusters, int32_t count);
int burstsToPairs(TONE_PAIR* pairs, TONE_BURST* bursts, int32_t burstCount);
int findOnGapSequence(const TONE_PAIR* pairs, int32_t count, int32_t onRef, int32_t gapRef);
int findGapOnPair(const TONE_PAIR* pairs, int32_t count, int32_t gapRef, int32_t onRef);
int findCadencePattern(CADENCE_ELEMENT* pattern, const TONE_PAIR* pairs, int32_t count);
// Whether the pairs confirm a cadence found: from the first burst of one of
// its on times on (sounds before the tone are no part of it), every on time
// and every gap is one of the pattern's (a 0 is none), and each element of
// the pattern is seen at least kLeastRepeats times. 1 or 0.
inline constexpr int kLeastRepeats = 2;
int confirmCadence(const CADENCE_ELEMENT* pattern, const TONE_PAIR* pairs, int32_t count);
// The cadence search of a read slot: SLOT_OK with the pattern when a cadence
// is found and confirmed (a steady tone: its burst sounds to the recording's
// end), else SLOT_NO_CADENCE with the pattern cleared, or SLOT_NO_BURSTS.
int analyseCadence(TONE_SLOT* slot);

// Spectrum.
// Peak threshold of a magnitude spectrum: half the largest value over the
// bins of 300..3000 Hz, or 0 when that largest value is below 5.
int peakThreshold(const int16_t* spectrum);
int pickSpectrumPeaks(const int16_t* spectrum, int32_t threshold, int32_t maxPeaks, FREQ_PEAK* peaks);
// Measures the frequencies of the second burst (the first when there is only
// one, or when the second is the zero-length closing burst). spectrumTrace
// (kSpectrumLength values) may be null.
int measureFrequencies(std::FILE* file, int32_t sampleCount, FREQ_PEAK* peaks, const TONE_BURST* bursts,
                       int32_t burstCount, int16_t* spectrumTrace);

// Envelope and bursts.
int burstsToMilliseconds(TONE_BURST* bursts, int32_t count);
int segmentBursts(std::FILE* file, uint32_t sampleCount, TONE_BURST* bursts, uint16_t maxBursts, uint16_t threshold);
// envelopeTrace (sampleCount values) may be null.
int computeEnvelope(std::FILE* file, uint32_t sampleCount, TONE_BURST* bursts, int32_t maxBursts, uint16_t* envelopeMax,
                    int16_t* envelopeTrace);

// Bursts of the envelope with start and end levels between its floor and its
// loud level (those of the quietest and the loudest tenth of the positions),
// for finding a tone the noise hides from the envelope's own bursts. 0 when
// the envelope keeps one level.
int segmentBurstsAboveFloor(std::FILE* file, uint32_t sampleCount, TONE_BURST* bursts, int32_t maxBursts);

// Bursts from the power in the bands of the measured frequencies, with start
// and end levels between the recording's noise floor there and the tone's
// level. Returns the burst count (in samples and ms), kBandUnresolved when
// the tone's level cannot be told from the floor, kBandUnavailable when there
// is no frequency or the recording cannot be read again.
inline constexpr int kBandUnresolved = -1;
inline constexpr int kBandUnavailable = -2;
int findBandBursts(std::FILE* file, uint32_t sampleCount, const FREQ_PEAK* peaks, int32_t peakCount, TONE_BURST* bursts,
                   int32_t maxBursts);

// Files and slots.
int readToneFile(TONE_SLOT* slot);
int fileExists(const char* path);
// Resets every slot, reads each recording and, when at least one was read,
// runs the cadence search on every slot. 0 when no recording could be read.
int analyseSlots(TONE_SLOT* slots, int32_t count);

}  // namespace kl::tone
