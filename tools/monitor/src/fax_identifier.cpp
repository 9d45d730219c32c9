/*
 * Converts a station identifier between text and its fixed 20-byte field, each function undoing
 * the other's padding.
 */
#include "fax_identifier.h"

#include <QByteArray>

#include <cstring>

std::optional<FaxIdentifier> FaxIdentifierField(const QString& text) {
  const QByteArray bytes = text.toLatin1();
  // Guards the offset below, which a longer text would make negative.
  if (bytes.size() > kFaxIdentifierBytes) return std::nullopt;
  FaxIdentifier field;
  field.fill(' ');
  // "12345" goes to offset 15, and 20 characters fill the field from offset 0.
  std::memcpy(field.data() + (kFaxIdentifierBytes - bytes.size()), bytes.constData(), size_t(bytes.size()));
  return field;
}

QString FaxIdentifierText(const FaxIdentifier& field) {
  // A field filled to its end has no zero byte: it ends with the field.
  const void* zero = std::memchr(field.data(), 0, field.size());
  const size_t length = zero ? size_t(static_cast<const char*>(zero) - field.data()) : field.size();
  QString text = QString::fromLatin1(field.data(), qsizetype(length));
  qsizetype blanks = 0;
  while (blanks < text.size() && text[blanks] == ' ') ++blanks;
  return text.mid(blanks);
}
