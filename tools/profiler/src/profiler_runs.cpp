// The profiler application object's runs: the dialogs, sheets and wizards
// that its commands, its run messages and its start-up open.
#include <QApplication>

#include "about_dialog.h"
#include "analyze_dialog.h"
#include "automatic_setup_page.h"
#include "call_page.h"
#include "cpm_report_dialog.h"
#include "cpm_test_dialog.h"
#include "cpm_test_setup_page.h"
#include "cpm_test_tones_page.h"
#include "files_page.h"
#include "generate_dialog.h"
#include "gui_pause.h"
#include "left_out_tones.h"
#include "make_profile_dialog.h"
#include "manual_setup_page.h"
#include "operation_options_dialog.h"
#include "plot_dialog.h"
#include "profiler_app.h"
#include "profiler_commands.h"
#include "summary_page.h"
#include "system_info_dialog.h"
#include "ui/property_sheet.h"
#include "ui/ui_services.h"

void CProfilerApp::RunOperationOptions() {
  COperationOptionsDlg options(*this, *this, FrameWindow());
  // Leaving the dialog any other way starts no wizard. A choice goes through RunCommand, so the
  // usual gate applies and the actions are refreshed afterwards.
  if (options.DoModal() != IDOK) return;
  // The wizards themselves are pages of their own; their commands start them.
  if (options.m_choice == WIZARD_AUTOMATIC)
    RunCommand(ID_WIZARD_AUTOMATIC);
  else if (options.m_choice == WIZARD_MANUAL)
    RunCommand(ID_WIZARD_MANUAL);
}

int CProfilerApp::RunAnalyzeDialog() {
  CAnalyzeDlg dlg(analysis, FrameWindow());
  dlg.openPlot = openPlot;
  return dlg.DoModal();
}

int CProfilerApp::RunGenerateDataFiles(bool* aborted) {
  CGenerateDataDlg dlg(*this, analysis, FrameWindow());
  const int result = dlg.DoModal();
  // Aborted is asked after the dialog closes, since IDOK alone does not tell a completed run from
  // an aborted one. Callers that do not care, such as the WM_RUN_GENERATE handler, pass nothing.
  if (aborted) *aborted = dlg.Aborted();
  return result;
}

// Each handler builds its dialogs and pages on the stack when it runs, so none of them outlives
// its modal loop. The lambdas capture this, so they may run only while the application object
// exists.
void CProfilerApp::AddCommands() {
  SetRunMessage(WM_RUN_GENERATE, [this] {
    AfxMessageBox("Semi Auto..");
    AfxMessageBox("DoSemiAuto..");
    RunGenerateDataFiles();
  });
  SetRunMessage(WM_RUN_PROFILING, [this] { RunProfiling(); });
  SetRunMessage(WM_RUN_CPM_TEST, [this] {
    CCpmTestDlg test(settings, testResults, false, FrameWindow());
    test.DoModal();
    // The report opens whatever the test dialog returned, and reads the same testResults object
    // the test was given.
    CCpmReportDlg report(settings.test, testResults, *this, FrameWindow());
    report.DoModal();
  });
  SetRunMessage(WM_RUN_CALL, [this] {
    CCpmTestDlg call(settings, testResults, true, FrameWindow());
    call.DoModal();
  });
  SetCommand(ID_SETTINGS_AUTOMATIC, [this] { RunSettings(true, false); });
  SetCommand(ID_SETTINGS_MANUAL, [this] { RunSettings(false, false); });
  SetCommand(ID_WIZARD_AUTOMATIC, [this] {
    // The mode is set before any page is built, and it stays set after the sheet closes.
    wizardMode = WIZARD_AUTOMATIC;
    RunSettings(true, true);
  });
  SetCommand(ID_WIZARD_MANUAL, [this] {
    wizardMode = WIZARD_MANUAL;
    RunSettings(false, true);
  });
  SetCommand(ID_GENERATE, [this] {
    CPpSummary summary(*this, *this, *this, true);
    CPropertySheet sheet("Summary", FrameWindow());
    sheet.AddPage(&summary);
    sheet.SetWizardMode();
    sheet.DoModal();
  });
  SetCommand(ID_CPM_TEST_WIZARD, [this] {
    CPpCallStr setup(*this, *this, *this, false);
    CPpTone tones(*this, *this);
    CPropertySheet sheet("Settings", FrameWindow());
    sheet.AddPage(&setup);
    sheet.AddPage(&tones);
    sheet.SetWizardMode();
    sheet.DoModal();
  });
  SetCommand(ID_CPM_CALL, [this] {
    CPpCallStr call(*this, *this, *this, true);
    CPropertySheet sheet("Call", FrameWindow());
    sheet.AddPage(&call);
    sheet.SetWizardMode();
    sheet.DoModal();
  });
  SetCommand(ID_ANALYZE, [this] {
    {
      WaitCursor wait;
      // Fill comes first because Analyse works on the table it prepares. Setting analysed is what
      // opens the gate of ID_MAKE_PROFILE. The block ends the wait cursor before the dialog
      // appears.
      analysis.Fill(settings);
      analysis.Analyse(settings);
      analysed = true;
    }
    RunAnalyzeDialog();
  });
  SetCommand(ID_MAKE_PROFILE, [this] { MakeProfile(0); });
  // openPlot is a plain callback, not a command, so IsCommandEnabled does not gate it.
  openPlot = [this](int set, int slot, int mode) {
    CPlotDlg plot(analysis, set, slot, mode, FrameWindow());
    plot.DoModal();
  };
  SetCommand(ID_SERVICE_START, [this] { StartService(); });
  SetCommand(ID_SERVICE_STOP, [this] { StopService(); });
  SetCommand(ID_SYSTEM_INFO, [this] {
    CSystemInfoDlg dlg(FrameWindow());
    dlg.DoModal();
  });
  SetCommand(ID_APP_ABOUT, [this] {
    CAboutDlg dlg(isPCI, FrameWindow());
    dlg.DoModal();
  });
}

void CProfilerApp::RunSettings(bool automatic, bool wizard) {
  // The sheet is given raw page pointers, so the pages are declared before it: locals are
  // destroyed in reverse order, and the sheet goes first.
  std::unique_ptr<CPropertyPage> setup;
  if (automatic)
    setup = std::make_unique<CPpSetup>(*this, *this);
  else
    setup = std::make_unique<CManualSetupPage>(*this, *this);
  CPpFiles files(*this);
  CPpCall call(*this);
  CPpSummary summary(*this, *this, *this, false);
  CPropertySheet sheet("Settings", FrameWindow());
  sheet.AddPage(setup.get());
  sheet.AddPage(&files);
  sheet.AddPage(&call);
  if (wizard) {
    sheet.AddPage(&summary);
    sheet.SetWizardMode();
  }
  sheet.DoModal();
}

void CProfilerApp::RunProfiling() {
  // An aborted recording ends the run: nothing is analysed from it.
  bool aborted = false;
  // Both tests are needed, because an aborted run also returns IDOK.
  if (RunGenerateDataFiles(&aborted) != IDOK || aborted) return;
  {
    WaitCursor wait;
    analysis.Fill(settings);
    analysis.Analyse(settings);
    analysed = true;
  }
  // Cancelling here skips the profile but leaves analysed set, so Make Profile can still be chosen
  // later.
  if (RunAnalyzeDialog() != IDOK) return;
  if (MakeProfile(1) == 1) AfxMessageBox(CompletionText());
}

int CProfilerApp::MakeProfile(int completion) {
  // The loop further down only ever sets marks, so a tone chosen last time and not now would stay
  // in the profile without this reset. It happens before the dialog, so cancelling leaves no tone
  // marked.
  for (CPM_SET& set : analysis.sets)
    for (TONE_SLOT& slot : set.slots) slot.useInProfile = 0;
  ProfileOutput& out = profileOutput;
  out.useDial = out.useRingback = out.useBusy = out.useHangup = out.useUser = false;
  CMakeProfileDlg dlg(analysis, userTone, *this, completion, FrameWindow());
  if (dlg.DoModal() != IDOK) return 0;
  // The pointers follow the tone index, dial to user, so that used[t] belongs to m_tones[t].
  bool* used[kTonesPerSet] = {&out.useDial, &out.useRingback, &out.useBusy, &out.useHangup, &out.useUser};
  for (int t = 0; t < kTonesPerSet; ++t) {
    // The choice becomes a bit mask, with bit 0 for the first set and bit 1 for the second. A mask
    // of 2 marks only sets[1], 3 marks both, and 0 leaves the tone unused.
    const int sets = SetsOfChoice(dlg.m_tones[size_t(t)]);
    for (int s = 0; s < kCpmSets; ++s)
      if (sets & (1 << s)) analysis.sets[size_t(s)].slots[t].useInProfile = 1;
    *used[t] = sets != 0;
  }
  out.predefined = dlg.m_predefined;

  // This needs the marks made above. It only warns: the profile is still written without the tones
  // listed.
  const QStringList leftOut = LeftOutTones(analysis, ChoiceInProfile(analysis));
  if (!leftOut.isEmpty())
    AfxMessageBox("These tones were left out of the profile:\n" + leftOut.join("\n"), MB_OK | MB_ICONWARNING);
  QStringList problems;
  {
    WaitCursor wait;
    out.ClearImage(isISA);
    const QString path = settings.files.directory + "/" + settings.files.profile;
    // The text profile is written even for registry-only output, and tablesBuilt is looked at only
    // after this call. A failed write is therefore reported only when a file was asked for, and
    // the file is deleted again below when it was not.
    const int text = out.WriteProfileText(path, analysis, isISA, userTone);
    if (!out.tablesBuilt) {
      problems << "The recordings have not been analysed: no profile was made.";
    } else {
      if (!text && dlg.m_output != OUTPUT_REGISTRY) problems << "Unable to write the profile " + path + ".";
      if (dlg.m_output != OUTPUT_FILE) {
        const RegistryWrite written = out.WriteRegistry(isISA);
        if (!written.Ok())
          problems << "Unable to write the CPM tone data to the registry:\n" + written.failed.join("\n");
      }
    }
    if (dlg.m_output == OUTPUT_REGISTRY) DeleteFileIfExists(path);
  }
  // Problems from the file and the registry are gathered into one message. Returning 0 keeps
  // RunProfiling from announcing completion.
  if (!problems.isEmpty()) {
    AfxMessageBox(problems.join("\n\n"), MB_OK | MB_ICONWARNING);
    return 0;
  }
  // Without the completion flag the user is told here. With it, RunProfiling shows the text when
  // the result is 1, so it never appears twice.
  if (!completion) {
    AfxMessageBox(CompletionText());
    return 1;
  }
  return dlg.m_result;
}
