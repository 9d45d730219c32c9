// The application's profile in the user's registry hive: integers and texts
// under Software\<company>\<application>\<section>, read with a default.
#pragma once

#include <QString>

class ProfileStore {
 public:
  ProfileStore(QString company, QString application)
      : company_(std::move(company)), application_(std::move(application)) {}

  // The stored value, or the default when the value is missing or of another kind.
  int GetInt(const QString& section, const QString& key, int defaultValue) const;
  QString GetString(const QString& section, const QString& key, const QString& defaultValue) const;
  // False when the section cannot be created or the value not written.
  bool WriteInt(const QString& section, const QString& key, int value) const;
  bool WriteString(const QString& section, const QString& key, const QString& value) const;

 private:
  QString SectionPath(const QString& section) const;
  QString company_;
  QString application_;
};
