// The ISA applet's property sheet: it owns the images of the ISA driver's
// parameter key, loads them when it opens (creating the driver's service
// first when it is missing) and hands them to its eleven pages.
#pragma once

#include <memory>
#include <vector>

#include "kldspcpl/isa_parameters.h"
#include "ui/property_sheet.h"

namespace kl::applet::isa {

// The pages, a base of the sheet so that they outlive the sheet's window.
struct OwnedPages {
  std::vector<std::unique_ptr<CPropertyPage>> owned;
};

class CDSPPropertySheet : private OwnedPages, public CPropertySheet, public IsaParameters {
 public:
  explicit CDSPPropertySheet(const QString& caption, QWidget* parent = nullptr, int selectPage = 0);
  ~CDSPPropertySheet() override;

 protected:
  // Creates the KLDSP service when it does not exist, then loads the file
  // names, hardware, patterns and GENERAL_PARAMS; a load that fails shows
  // that the registry is invalid and ends the sheet cancelled.
  bool OnInitDialog() override;
};

}  // namespace kl::applet::isa
