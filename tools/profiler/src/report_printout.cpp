#include "report_printout.h"

QStringList PrintoutHead(const QString& title, const QString& driverLine, const QString& heading1,
                         const QString& heading2) {
  const QString rule = ";" + QString(86, '-');
  return {title, driverLine, "", ";", " ", rule, ";", heading1, heading2, rule, " ", " ", " "};
}
