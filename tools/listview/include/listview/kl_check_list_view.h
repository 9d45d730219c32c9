// The profiler's owner-drawn list: rows with check-box cells, every new row
// scrolled into view, and its rows removable at will.
#pragma once

#include "listview/kl_list_base.h"

namespace profiler {

class CKLListView : public CKLListBase {
 public:
  ~CKLListView() override;

  // Destroys every item's row and deletes the item, last to first.
  void DeleteAllRows() { DestroyAllRows(); }

 protected:
  bool ScrollsToNewRows() const override { return true; }
  // A click selects a row and nothing else: no channel follows it here.
  void OnItemClick() override {}
  void OnColumnClick(int column) override { KeepOrderOnColumnClick(column); }
  void OnKillFocus() override { RepaintSelection(); }
  void OnSetFocus() override { RepaintSelection(); }
};

}  // namespace profiler
