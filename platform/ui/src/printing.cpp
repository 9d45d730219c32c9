#include "ui/printing.h"

#include <QFileInfo>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QPrintDialog>
#include <QPrinterInfo>

#include "ui/ui_services.h"

bool UiServices::ChoosePrinter(QWidget* parent, QPrinter& printer, const PrintDialogOptions& options) {
  if (QPrinterInfo::availablePrinters().isEmpty()) {
    const QString file = GetSaveFileName(parent, "Print to PDF",
                                         QFileInfo(printer.docName()).completeBaseName() + ".pdf", "PDF files (*.pdf)");
    if (file.isEmpty()) return false;
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(file);
    return true;
  }
  QPrintDialog dialog(&printer, parent);
  dialog.setOption(QAbstractPrintDialog::PrintSelection, options.selection);
  dialog.setOption(QAbstractPrintDialog::PrintPageRange, options.pageNumbers);
  dialog.setOption(QAbstractPrintDialog::PrintToFile, options.printToFile);
  dialog.setMinMax(options.minPage, options.maxPage);
  dialog.setFromTo(options.minPage, options.maxPage);
  return dialog.exec() == QDialog::Accepted;
}

bool PrintDocument(QWidget* parent, const QString& docName, const PrintDialogOptions& options,
                   const std::function<void(QPainter&, QPrinter&)>& draw) {
  QPrinter printer(QPrinter::HighResolution);
  printer.setDocName(docName);
  printer.setCreator(AppName());
  if (!UiServices::Current().ChoosePrinter(parent, printer, options)) return false;
  // The PDF's title is the document's name, as a print queue shows it.
  printer.setDocName(docName);
  QPainter painter;
  if (!painter.begin(&printer)) {
    // Nothing was printed: the user is told where it could not go.
    const QString where = printer.outputFileName().isEmpty()
                              ? "the printer \"" + printer.printerName() + "\" cannot be opened"
                              : "the file \"" + printer.outputFileName() + "\" cannot be written";
    AfxMessageBox("\"" + docName + "\" was not printed: " + where + ".", MB_OK | MB_ICONSTOP);
    return false;
  }
  draw(painter, printer);
  return painter.end();
}

void PrintTextLines(QPainter& painter, QPrinter& printer, const QStringList& lines) {
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  font.setPointSize(10);
  painter.setFont(font);
  const QFontMetrics metrics(font, painter.device());
  const int height = metrics.lineSpacing();
  const int pageHeight = painter.viewport().height();
  int y = 0;
  for (const QString& line : lines) {
    if (y > 0 && y + height > pageHeight) {
      printer.newPage();
      y = 0;
    }
    painter.drawText(0, y + metrics.ascent(), line);
    y += height;
  }
}
