// A fax station identifier's field (the local or the remote station's phone
// number): 20 bytes, the text right-aligned in blanks.
#pragma once

#include <QString>

#include <array>
#include <optional>

constexpr int kFaxIdentifierBytes = 20;
using FaxIdentifier = std::array<char, kFaxIdentifierBytes>;
// The field for a text of at most 20 characters; none for a longer one.
std::optional<FaxIdentifier> FaxIdentifierField(const QString& text);
// The text a field holds: up to its first zero byte, leading blanks removed.
QString FaxIdentifierText(const FaxIdentifier& field);
