/*
 * Builds the About box as three labels above a button row; pci_ picks the family text of the first
 * label, the only one given an id.
 */
#include "about_dialog.h"

#include <QLabel>
#include <QVBoxLayout>

#include "page_controls.h"

namespace {

constexpr unsigned kFamilyText = 1163;

}  // namespace

void CAboutDlg::CreateControls(QDialog& w) {
  w.setWindowTitle("About Profiler");
  auto* layout = new QVBoxLayout(&w);
  layout->addWidget(Control(kFamilyText, new QLabel(pci_ ? "Profiler for ZR- PCI !" : "Profiler for KLDSP !", &w)));
  layout->addWidget(new QLabel("Orvanta", &w));
  layout->addWidget(new QLabel(" Version 5.02.00.00", &w));
  AddButtonRow(w, layout, false);
}
