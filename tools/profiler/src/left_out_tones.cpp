/*
 * Names the chosen tones whose recording exists but gave no cadence, with the reason. ToneProblem
 * turns a slot's status into text, empty for SLOT_OK, and LeftOutTones collects the lines tone by
 * tone, Set1 before Set2.
 */
#include "left_out_tones.h"

#include <QFileInfo>

#include "analyzer/tone_analysis.h"
#include "record_jobs.h"

QString ToneProblem(const TONE_SLOT& slot) {
  switch (slot.status) {
    case SLOT_OK:
      return {};
    case SLOT_NO_CADENCE:
      return "no repeating cadence was heard (each on and off time must be heard twice, clear of the noise: "
             "record longer or on a quieter line)";
    case SLOT_NO_BURSTS:
      return "no tone was heard in the recording";
    case SLOT_FILE_ERROR:
      return "the recording could not be read";
    default:
      return "the recording was not analysed";
  }
}

QStringList LeftOutTones(const AnalysisTable& table, const ToneChoice& choice) {
  QStringList out;
  for (int tone = 0; tone < kTonesPerSet; ++tone) {
    for (int set = 0; set < kCpmSets; ++set) {
      // A tone's choice is a mask of sets: bit 0 is Set1 and bit 1 is Set2, so 2 takes Set2 alone.
      if (!(choice[size_t(tone)] & (1 << set))) continue;
      const TONE_SLOT& slot = table.sets[size_t(set)].slots[tone];
      const QString problem = ToneProblem(slot);
      if (problem.isEmpty() || !kl::tone::fileExists(slot.path)) continue;
      // The last arg call fills %3 and %4 together, so a percent sign and digit in the file name
      // is not taken for a marker.
      out << QString("CPM Set%1 %2 (%3): %4")
                 .arg(set + 1)
                 .arg(ToneTypeName(TONE_DIAL + tone))
                 .arg(QFileInfo(QString::fromLocal8Bit(slot.path)).fileName(), problem);
    }
  }
  return out;
}
