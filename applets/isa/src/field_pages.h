// The ISA pages made of GENERAL_PARAMS and MISC_PARAMS fields: General,
// Ring, DTMF, Loop, Activity and CPM.
#pragma once

#include <span>

#include "applets/param_fields.h"
#include "isa_page.h"

namespace kl::applet::isa {

struct FieldPageSpec {
  unsigned templateId;
  const char* caption;
  const char* className;
  std::span<const ParamField> fields;
  bool usesMisc;  // loads MISC_PARAMS when it opens and writes it on Apply
  // MISC_PARAMS fields Use Defaults sets, written at once.
  std::span<const std::pair<MiscField, unsigned>> miscDefaults;
};

class CFieldsPage : public CIsaPage {
 public:
  CFieldsPage(const FieldPageSpec& spec, IsaParameters& parameters);

 protected:
  void CreateControls(QDialog& window) override;
  void DoDataExchange(CDataExchange* dx) override;
  bool OnInitDialog() override;
  bool OnApply() override;

 private:
  void UseDefaults();
  const FieldPageSpec& spec_;
  ParamFields fields_;
};

class CPropertyPageGeneral : public CFieldsPage {
 public:
  explicit CPropertyPageGeneral(IsaParameters& parameters);
};
class CPropPageRing : public CFieldsPage {
 public:
  explicit CPropPageRing(IsaParameters& parameters);
};
class CDTMFPropPage : public CFieldsPage {
 public:
  explicit CDTMFPropPage(IsaParameters& parameters);
};
class CPropPageLoop : public CFieldsPage {
 public:
  explicit CPropPageLoop(IsaParameters& parameters);
};
class CPropPageActivity : public CFieldsPage {
 public:
  explicit CPropPageActivity(IsaParameters& parameters);
};
class CPropPageCPM : public CFieldsPage {
 public:
  explicit CPropPageCPM(IsaParameters& parameters);
};

}  // namespace kl::applet::isa
