#include "uiRegistry.h"

#include <QVariant>

namespace quorvel::ui {

namespace {

QString KeyOf(const QString& section, const QString& ident) {
  return section + '/' + ident;
}

}  // namespace

TRegistryIniFile::TRegistryIniFile(const QString& organisation, const QString& application)
    : settings_(QSettings::IniFormat, QSettings::UserScope, organisation, application) {}

TRegistryIniFile::TRegistryIniFile(const QString& fileName) : settings_(fileName, QSettings::IniFormat) {}

bool TRegistryIniFile::ReadText(const QString& section, const QString& ident, QString& text) const {
  const QVariant value = settings_.value(KeyOf(section, ident));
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
  const int value = text.trimmed().toInt(&ok, 10);
  return ok ? value : def;
}

bool TRegistryIniFile::ReadBool(const QString& section, const QString& ident, bool def) const {
  return ReadInteger(section, ident, def ? 1 : 0) != 0;
}

void TRegistryIniFile::WriteString(const QString& section, const QString& ident, const QString& value) {
  settings_.setValue(KeyOf(section, ident), value);
  settings_.sync();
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
  settings_.sync();
}

}  // namespace quorvel::ui
