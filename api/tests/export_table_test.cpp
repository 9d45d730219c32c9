// The export table: ordinals 1 to 167 once each, unique names, and every
// built export reachable through LoadLibrary by name and by ordinal.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "running_service.h"
#include "win32/dllmain.h"
#include "win32/winbase.h"

namespace {

struct ExportRow {
  int ordinal;
  std::string name;
  bool built;
};

// Including exports.inc with both macros defined turns each entry into an initializer row, and
// #name makes the identifier a string. The static local is built once, on first use.
const std::vector<ExportRow>& exportRows() {
  static const std::vector<ExportRow> rows = {
#define KL_EXPORT(ordinal, name) {ordinal, #name, true},
#define KL_RESERVED(ordinal, name) {ordinal, #name, false},
#include "exports.inc"
#undef KL_EXPORT
#undef KL_RESERVED
  };
  return rows;
}

TEST(ExportTable, OrdinalsOneToOneHundredSixtySevenOnce) {
  std::set<int> ordinals;
  std::set<std::string> names;
  for (const ExportRow& row : exportRows()) {
    // insert().second is false when the value is already in the set, so a repeat is reported at
    // the row that repeats it.
    EXPECT_TRUE(ordinals.insert(row.ordinal).second) << "ordinal " << row.ordinal << " twice";
    EXPECT_TRUE(names.insert(row.name).second) << row.name << " twice";
  }
  // 167 distinct integers with minimum 1 and maximum 167 leave no room for a gap.
  EXPECT_EQ(ordinals.size(), 167u);
  EXPECT_EQ(*ordinals.begin(), 1);
  EXPECT_EQ(*ordinals.rbegin(), 167);
}

TEST(ExportTable, KnownOrdinals) {
  const std::pair<int, const char*> known[] = {
      {1, "KLEnableCpmTone"},       {14, "KLCheckLink"},        {41, "KLGetDetectRegs"},
      {47, "KLGetLastErrorA"},      {48, "KLGetLastErrorW"},    {116, "KLSetDetectRegs"},
      {151, "KLWaitForVoiceEvent"}, {159, "ZRCreateFSKLinear"}, {167, "KLGetChannelSubType"},
  };
  for (const auto& [ordinal, name] : known) {
    bool found = false;
    // Ordinal and name must match in the same row; two swapped names would still pass the
    // uniqueness test.
    for (const ExportRow& row : exportRows()) found |= row.ordinal == ordinal && row.name == name;
    EXPECT_TRUE(found) << ordinal << " " << name;
  }
}

class LoadedLibrary : public testing::Test {
 protected:
  void SetUp() override {
    module_ = LoadLibraryA("KLDSPDLL");
    ASSERT_NE(module_, nullptr) << "LoadLibrary failed with " << GetLastError();
  }
  void TearDown() override {
    // A failed ASSERT in SetUp skips the test body but not TearDown, so module_ can still be null
    // here.
    if (module_) FreeLibrary(module_);
  }
  HMODULE module_ = nullptr;
};

TEST_F(LoadedLibrary, BuiltExportsResolveByNameAndOrdinal) {
  for (const ExportRow& row : exportRows()) {
    FARPROC byName = GetProcAddress(module_, row.name.c_str());
    // MAKEINTRESOURCEA passes the ordinal in place of the name pointer. Comparing both addresses
    // below catches an ordinal bound to a different function.
    FARPROC byOrdinal = GetProcAddress(module_, MAKEINTRESOURCEA(row.ordinal));
    if (row.built) {
      EXPECT_NE(byName, nullptr) << row.name;
      EXPECT_EQ(byOrdinal, byName) << row.name << " @" << row.ordinal;
    } else {
      // A reserved row must resolve neither way, so an export that gets built also needs its row
      // changed to KL_EXPORT.
      EXPECT_EQ(byName, nullptr) << row.name << " is not built yet";
      EXPECT_EQ(byOrdinal, nullptr) << row.name << " @" << row.ordinal;
    }
  }
}

TEST_F(LoadedLibrary, SameNameWithTheDllSuffix) {
  HMODULE again = LoadLibraryA("KLDSPDLL.dll");
  EXPECT_EQ(again, module_);
  // The second load counts separately, so it is released here and the fixture's own load in
  // TearDown.
  if (again) FreeLibrary(again);
}

// The string is the mangled name of kldsp::theApp().
TEST_F(LoadedLibrary, InternalsStayHidden) { EXPECT_EQ(GetProcAddress(module_, "_ZN5kldsp6theAppEv"), nullptr); }

// Start-up refuses to bind the library while both drivers run.
TEST(Binding, RefusedWhileBothDriverServicesRun) {
  kltest::RunningService pci("ZRPCI");
  kltest::RunningService isa("KLDSP");
  ASSERT_TRUE(pci.ok() && isa.ok());
  // Cleared so that the code checked below can only come from this load.
  SetLastError(0);
  EXPECT_EQ(LoadLibraryA("KLDSPDLL"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DLL_INIT_FAILED));
}

}  // namespace
