// A report list of plain texts for the monitor's dialogs: items inserted
// with their first column's text, the other columns set afterwards.
#pragma once

#include <QString>
#include <QStringList>

#include <vector>

#include "ui/list_ctrl.h"

class CReportList : public CListCtrl {
 public:
  // Creates the list (report view, single selection) as control id of parent.
  bool CreateIn(QWidget* parent, unsigned id);
  int InsertItem(int index, const QString& text);
  bool SetItemText(int index, int subItem, const QString& text);
  bool DeleteTextItem(int index);
  void DeleteAllItems();
  // Makes the list at least as wide as its columns, so that all show.
  void FitColumns();

 protected:
  void OnGetDispInfo(LV_DISPINFO& info) override;

 private:
  std::vector<QStringList> rows_;
};
