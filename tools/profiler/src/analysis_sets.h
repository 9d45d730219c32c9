// The analysis results of the recordings: two CPM sets of five tone slots
// (DIAL, RINGBACK, BUSY, HANGUP, USER), filled from the settings and
// analysed by the tone analysis core, and the run record the profile
// writers check.
#pragma once

#include <array>
#include <cstdint>

#include "analyzer/tone_slot.h"
#include "profiler_settings.h"

struct CPM_SET {
  int32_t selected;   // 1 when the set takes part in this run
  int32_t slotCount;  // 5
  int32_t channel;    // 1
  TONE_SLOT slots[kTonesPerSet];
  char name[128];  // " CPM SET1 " or " CPM SET2 "
  char phone[128];
  char prefix[128];
  uint8_t reserved[128];
};

struct ANALYSIS_RUN {
  int32_t reserved[2];
  int32_t setCount;  // selected sets
  int32_t analysed;  // 1 after a successful analysis
  int32_t profileWritten;
};

class AnalysisTable {
 public:
  AnalysisTable();
  ~AnalysisTable();
  AnalysisTable(const AnalysisTable&) = delete;
  AnalysisTable& operator=(const AnalysisTable&) = delete;

  // Rebuilds both sets from the settings, results included; the traces are freed.
  void Fill(const ProfilerSettings& settings);
  // Reads and analyses every slot of the selected sets: 1 when at least one
  // recording was read, else 0.
  int Analyse(const ProfilerSettings& settings);
  // Frees the traces of every slot that holds any.
  void ReleaseTraces();

  std::array<CPM_SET, kCpmSets> sets{};
  ANALYSIS_RUN run{};
  int currentSet = 0;
};
