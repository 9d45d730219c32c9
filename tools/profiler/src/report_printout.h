// The head the profiler's printouts share: title, driver line, rules and the
// column headings, then three blank lines before the rows.
#pragma once

#include <QString>
#include <QStringList>

#include <vector>

QStringList PrintoutHead(const QString& title, const QString& driverLine, const QString& heading1,
                         const QString& heading2);
// The cells right-aligned in columns of these widths, one blank between.
QString PrintColumns(const QStringList& cells, const std::vector<int>& widths);
