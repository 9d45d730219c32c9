// The plots of one recording: its envelope over time (cadence), its
// magnitude spectrum (frequency) and its waveform, drawn by one routine on
// the screen and on paper.
#pragma once

#include <QPainter>
#include <QRect>

#include <cstdint>

#include "analyzer/tone_slot.h"

// Plot window modes.
enum : int { PLOT_CADENCE = 1, PLOT_FREQUENCY = 2, PLOT_BOTH = 3, PLOT_WAVEFORM = 4 };

// One labelled unit of the time axis and the units a page shows.
inline constexpr int kPageUnit = 8192;
inline constexpr int kUnitsPerPage = 4;

// A trace and its vertical scale: the largest value x 6 / 5 in five steps.
struct PlotTrace {
  const int16_t* values = nullptr;
  int32_t length = 0;
  int scaleMax = 0;
  int scaleStep = 0;
};

// The largest value of a trace, from 0 (an all-negative trace gives 0).
int LargestValue(const int16_t* values, int32_t length);
// The trace with its scale.
PlotTrace ScaledTrace(const int16_t* values, int32_t length);

struct PlotData {
  PlotTrace envelope;
  PlotTrace spectrum;
  const int16_t* samples = nullptr;
  int32_t sampleCount = 0;
  int sampleMax = 0;                 // the largest sample
  const FREQ_PEAK* peaks = nullptr;  // TONE_MAX_PEAKS of them
  int page = 0;
  int lastPage = 0;  // sample count / kPageUnit
};

// The first and the count of the samples the current page shows: the whole
// recording when it fits a page.
void VisibleSamples(const PlotData& data, int32_t* first, int32_t* count);

// Draws the mode's plots into the area: Both puts the envelope in the upper
// half and the spectrum in the lower half. On the screen the area is first
// filled black; on paper nothing is filled and units are those of a 600 dpi
// printer.
void DrawPlots(QPainter& painter, const QRect& area, int mode, const PlotData& data, bool paper);
