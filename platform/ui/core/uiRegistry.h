// The application's preferences: an INI file through QSettings, one section per group of values.
// Every value is written as text: integers in decimal, Booleans as "0" or "1". A missing value, or
// one that cannot be read as the type asked for, gives the caller's default.
#pragma once

#include <QSettings>
#include <QString>
#include <functional>

namespace quorvel::ui {

class TRegistryIniFile {
 public:
  // The user's preferences file ~/.config/<organisation>/<application>.conf (XDG_CONFIG_HOME is
  // honoured).
  TRegistryIniFile(const QString& organisation, const QString& application);
  // A preferences file of the given name (tests use their own).
  explicit TRegistryIniFile(const QString& fileName);

  QString ReadString(const QString& section, const QString& ident, const QString& def) const;
  int ReadInteger(const QString& section, const QString& ident, int def) const;
  bool ReadBool(const QString& section, const QString& ident, bool def) const;

  // Each write reaches the file at once.
  void WriteString(const QString& section, const QString& ident, const QString& value);
  void WriteInteger(const QString& section, const QString& ident, int value);
  void WriteBool(const QString& section, const QString& ident, bool value);

  bool ValueExists(const QString& section, const QString& ident) const;
  void DeleteKey(const QString& section, const QString& ident);

  QString FileName() const { return settings_.fileName(); }

  // Called the first time a change cannot reach the file (its folder cannot be written to, a folder
  // is in its place), with the message that says so and names the file; not again for later values.
  std::function<void(const QString& message)> OnSaveFailed;

 private:
  // Writes the changes to the file and reports the first failure.
  void Sync();
  // The stored text, or nothing when the value is missing or not plain text.
  bool ReadText(const QString& section, const QString& ident, QString& text) const;

  mutable QSettings settings_;
  bool saveFailureReported_ = false;
};

}  // namespace quorvel::ui
