// The recorded tones that give no row of the profile, each with the reason
// its analysis gave: Analyze and Make Profile name them, never leaving a
// tone out silently.
#pragma once

#include <QString>
#include <QStringList>

#include "analysis_sets.h"
#include "profile_rows.h"

// Why an analysed slot gives no profile row; empty when it gives one (its
// cadence was found).
QString ToneProblem(const TONE_SLOT& slot);

// "CPM Set1 RINGBACK (RINGBACK1.VOX): ..." for each slot of the sets chosen
// per tone whose data file exists but gives no profile row.
QStringList LeftOutTones(const AnalysisTable& table, const ToneChoice& choice);
