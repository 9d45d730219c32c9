/*
 * Turns the settings into two sets of tone slots and runs the tone analysis over the chosen ones.
 * Fill rebuilds both sets and stores each slot's recording path. Analyse then resets, reads and
 * analyses the slots of the sets chosen in the settings it is given, and relies on those stored
 * paths. Both begin with an empty run record, so an earlier success is not carried over.
 */
#include "analysis_sets.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "analyzer/tone_analysis.h"

namespace {

// Text beyond 127 bytes is cut to leave room for the terminator.
void CopyText(char (&to)[128], const QString& text) {
  const QByteArray bytes = text.toLocal8Bit();
  std::snprintf(to, sizeof to, "%s", bytes.constData());
}

int SelectedCount(const CallSettings& call) { return (call.cpmSet1 == 1 ? 1 : 0) + (call.cpmSet2 == 1 ? 1 : 0); }

// The sets a run works on: set 1 and/or set 2 as chosen.
std::vector<int> SetsToWork(const CallSettings& call) {
  std::vector<int> out;
  if (call.cpmSet1 == 1) out.push_back(0);
  if (call.cpmSet2 == 1) out.push_back(1);
  return out;
}

}  // namespace

AnalysisTable::AnalysisTable() = default;

AnalysisTable::~AnalysisTable() { ReleaseTraces(); }

void AnalysisTable::ReleaseTraces() {
  for (CPM_SET& set : sets)
    for (TONE_SLOT& slot : set.slots)
      if (slot.envelopeTrace || slot.spectrumTrace) kl::tone::releaseTraces(&slot);
}

void AnalysisTable::Fill(const ProfilerSettings& settings) {
  run = ANALYSIS_RUN{};
  // The traces go before the memset below, which would wipe the only pointers to them held here.
  ReleaseTraces();
  for (int s = 0; s < kCpmSets; ++s) {
    CPM_SET& set = sets[size_t(s)];
    std::memset(&set, 0, sizeof set);
    set.slotCount = kTonesPerSet;
    set.channel = 1;
    std::snprintf(set.name, sizeof set.name, " CPM SET%d ", s + 1);
    for (int j = 0; j < kTonesPerSet; ++j) {
      set.slots[j].slotIndex = uint16_t(j);
      // A path too long for the slot is refused and leaves it empty: that slot reads as a file error.
      const QByteArray path = settings.files.DataFile(s, j).toLocal8Bit();
      kl::tone::setTonePath(&set.slots[j], path.constData());
    }
  }
  // A valid current set survives only when no set is chosen; one chosen set becomes current, and
  // two make it set 0.
  if (currentSet != 0 && currentSet != 1) currentSet = 0;
  run.setCount = SelectedCount(settings.call);
  const std::vector<int> chosen = SetsToWork(settings.call);
  if (chosen.size() == 1)
    currentSet = chosen[0];
  else if (chosen.size() == 2)
    currentSet = 0;
  for (int s : chosen) {
    CPM_SET& set = sets[size_t(s)];
    set.selected = 1;
    CopyText(set.phone, s == 0 ? settings.setup.phone1 : settings.setup.phone2);
    CopyText(set.prefix, s == 0 ? settings.setup.prefix1 : settings.setup.prefix2);
  }
}

int AnalysisTable::Analyse(const ProfilerSettings& settings) {
  run = ANALYSIS_RUN{};
  run.setCount = SelectedCount(settings.call);
  const std::vector<int> chosen = SetsToWork(settings.call);
  if (chosen.empty()) return 0;
  for (int s : chosen)
    for (TONE_SLOT& slot : sets[size_t(s)].slots) kl::tone::resetSlot(&slot);
  int read = 0;
  for (int s : chosen)
    for (TONE_SLOT& slot : sets[size_t(s)].slots)
      if (kl::tone::readToneFile(&slot) == 1) ++read;
  // One readable recording is enough to go on; with none, run.analysed stays 0.
  if (read == 0) return 0;
  for (int s : chosen)
    for (TONE_SLOT& slot : sets[size_t(s)].slots) kl::tone::analyseCadence(&slot);
  run.analysed = 1;
  return 1;
}
