// The button rows of the monitor's dialogs.
#pragma once

#include <QBoxLayout>
#include <QDialog>
#include <QHBoxLayout>
#include <QPushButton>
#include <QString>

#include <initializer_list>
#include <utility>

#include "ui/wnd.h"
#include "win32/msgbox.h"

inline QPushButton* Button(QDialog& w, unsigned id, const QString& text) {
  return Control(id, new QPushButton(text, &w));
}

// A right-aligned row of buttons (identifier, text), the first the default.
inline void AddButtonRow(QDialog& w, QBoxLayout* layout,
                         std::initializer_list<std::pair<unsigned, const char*>> buttons) {
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  bool first = true;
  for (const auto& [id, text] : buttons) {
    auto* button = Control(id, new QPushButton(text, &w));
    button->setDefault(first);
    button->setAutoDefault(false);
    first = false;
    row->addWidget(button);
  }
  layout->addLayout(row);
}

inline void AddOkCancel(QDialog& w, QBoxLayout* layout) {
  AddButtonRow(w, layout, {{IDOK, "OK"}, {IDCANCEL, "Cancel"}});
}

// OK (the default) and Cancel, right-aligned, as auto-default buttons: Enter
// presses the one that has the focus.
inline void AddAutoDefaultOkCancel(QDialog& w, QBoxLayout* layout) {
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  auto* ok = Button(w, IDOK, "OK");
  ok->setDefault(true);
  row->addWidget(ok);
  row->addWidget(Button(w, IDCANCEL, "Cancel"));
  layout->addLayout(row);
}
