// The Summary of the profiler's settings: the text that lists them, and
// their verification with its error and warning lines, each tagged with the
// dialog that corrects it.
#pragma once

#include <QStringList>

#include <vector>

#include "profiler_settings.h"
#include "settings_check.h"

// The dialogs that correct a reported problem.
enum : int { TAG_SETUP = 1000, TAG_DATA_FILES = 2000, TAG_CALL_OPTIONS = 3000 };

// One line each, in the settings list's order, for the wizard mode's form.
QStringList SettingsText(const ProfilerSettings& settings, int wizardMode);

// Checks the directory (made the current one), the data files, the sets
// and, in the automatic mode, every channel (with its line test); the lines
// end with "Profiler Settings - %d error(s), %d warning(s)".
std::vector<CheckLine> VerifyProfilerSettings(const ProfilerSettings& settings, int wizardMode, SettingsCheck& check);
