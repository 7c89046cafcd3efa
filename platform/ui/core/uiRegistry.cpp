/*
 * Stores preferences as "section/ident" keys in a QSettings INI file. Every write and deletion is
 * followed by Sync, which flushes the file and reports the first failure through OnSaveFailed.
 * Reads go through ReadText, which accepts only values that QSettings returns as strings; integer
 * and Boolean reads parse that text and give the caller's default when it does not parse.
 */
#include "uiRegistry.h"

#include <QFileInfo>
#include <QVariant>

namespace quorvel::ui {

namespace {

QString KeyOf(const QString& section, const QString& ident) {
  // QSettings takes '/' as its group separator, so "View" and "Width" become key Width in the INI
  // group [View].
  return section + '/' + ident;
}

}  // namespace

TRegistryIniFile::TRegistryIniFile(const QString& organisation, const QString& application)
    : settings_(QSettings::IniFormat, QSettings::UserScope, organisation, application) {}

TRegistryIniFile::TRegistryIniFile(const QString& fileName) : settings_(fileName, QSettings::IniFormat) {}

bool TRegistryIniFile::ReadText(const QString& section, const QString& ident, QString& text) const {
  const QVariant value = settings_.value(KeyOf(section, ident));
  // A value of another type, such as the QStringList an INI line "a, b" is read as, counts as
  // missing.
  if (value.typeId() != QMetaType::QString) return false;
  text = value.toString();
  return true;
}

QString TRegistryIniFile::ReadString(const QString& section, const QString& ident, const QString& def) const {
  QString text;
  return ReadText(section, ident, text) ? text : def;
}

int TRegistryIniFile::ReadInteger(const QString& section, const QString& ident, int def) const {
  QString text;
  if (!ReadText(section, ident, text)) return def;
  bool ok = false;
  // Trimmed, so " 42 " reads as 42; text such as "4x", or a number beyond int, gives `def`.
  const int value = text.trimmed().toInt(&ok, 10);
  return ok ? value : def;
}

bool TRegistryIniFile::ReadBool(const QString& section, const QString& ident, bool def) const {
  // Any nonzero integer is true, e.g. "2"; text such as "true" is not an integer and gives `def`.
  return ReadInteger(section, ident, def ? 1 : 0) != 0;
}

void TRegistryIniFile::WriteString(const QString& section, const QString& ident, const QString& value) {
  settings_.setValue(KeyOf(section, ident), value);
  Sync();
}

void TRegistryIniFile::WriteInteger(const QString& section, const QString& ident, int value) {
  WriteString(section, ident, QString::number(value));
}

void TRegistryIniFile::WriteBool(const QString& section, const QString& ident, bool value) {
  WriteString(section, ident, value ? QStringLiteral("1") : QStringLiteral("0"));
}

bool TRegistryIniFile::ValueExists(const QString& section, const QString& ident) const {
  return settings_.contains(KeyOf(section, ident));
}

void TRegistryIniFile::DeleteKey(const QString& section, const QString& ident) {
  settings_.remove(KeyOf(section, ident));
  Sync();
}

void TRegistryIniFile::Sync() {
  settings_.sync();
  // The flag is set only when a report is made, so a failure while no handler is set does not stop
  // a later one from being reported.
  if (settings_.status() == QSettings::NoError || saveFailureReported_ || !OnSaveFailed) return;
  saveFailureReported_ = true;
  const QString file = settings_.fileName();
  // A folder in the file's place is checked first; otherwise FormatError picks the unreadable-file
  // text and any other status the unwritable one.
  const QString why = QFileInfo(file).isDir() ? QStringLiteral("a folder of that name is in its place")
                      : settings_.status() == QSettings::FormatError
                          ? QStringLiteral("the file is not a settings file that can be read")
                          : QStringLiteral("the file or its folder cannot be written to");
  OnSaveFailed(QStringLiteral("The settings cannot be saved to the file %1: %2. Changes to the settings "
                              "are lost when the program ends.")
                   .arg(file, why));
}

}  // namespace quorvel::ui
