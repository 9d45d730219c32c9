// The settings as the pages and dialogs read and write them: the four
// records with the profile they are saved in, the wizard in use, and the
// user tone's recording steps and record options (set in the Advanced
// dialog for the session, never saved).
#pragma once

#include "profile_output.h"
#include "profiler_settings.h"
#include "record_jobs.h"

struct SettingsBook {
  ProfilerSettings settings;
  ProfileStore profile = ProfilerProfile();
  // WIZARD_AUTOMATIC or WIZARD_MANUAL once a wizard was chosen, else 0.
  int wizardMode = 0;
  UserToneSteps userSteps;
  UserToneOptions userTone;
};
