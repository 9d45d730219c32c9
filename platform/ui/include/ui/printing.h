// Printing as the framework gave it: the print dialog (or a PDF file when
// no printer is configured or a test asks, through the UI services), a
// document started and ended around what the caller draws, and text
// printed one line per line height.
#pragma once

#include <QPainter>
#include <QPrinter>
#include <QString>
#include <QStringList>

#include <functional>

class QWidget;

// What the print dialog offers.
struct PrintDialogOptions {
  bool selection = false;    // a "Selection" range
  bool pageNumbers = false;  // a page range to type
  bool printToFile = false;  // "Print to file"
  int minPage = 1;
  int maxPage = 1;
};

// Chooses the printer through the UI services and prints a document of this
// name, draw painting it (draw may start further pages with
// printer.newPage()). False when the user cancelled or the printer could not
// be opened (or its file written), which a message box tells the user.
bool PrintDocument(QWidget* parent, const QString& docName, const PrintDialogOptions& options,
                   const std::function<void(QPainter& painter, QPrinter& printer)>& draw);

// Lines of text in a fixed-pitch font, one line height each from the top
// left of the printable area, going on to a new page when one is full.
void PrintTextLines(QPainter& painter, QPrinter& printer, const QStringList& lines);
