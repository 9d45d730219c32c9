/*
 * Builds the lines of text printouts from the strings given, keeping no state.
 */
#include "report_printout.h"

QStringList PrintoutHead(const QString& title, const QString& driverLine, const QString& heading1,
                         const QString& heading2) {
  const QString rule = ";" + QString(86, '-');
  return {title, driverLine, "", ";", " ", rule, ";", heading1, heading2, rule, " ", " ", " "};
}

QString PrintColumns(const QStringList& cells, const std::vector<int>& widths) {
  QStringList columns;
  // A missing cell becomes blanks, surplus cells are dropped, and text wider than its column is
  // kept whole.
  for (size_t c = 0; c < widths.size(); ++c) columns << QString("%1").arg(cells.value(int(c)), widths[c]);
  return columns.join(' ');
}
