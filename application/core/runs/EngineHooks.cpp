/*
 * Hands the engine a trash handler and keeps the header-key seeds in one static record:
 * InstallEngineHooks fills it from the registry, and HeaderKeySeeds reads it.
 */
#include "EngineHooks.h"

#include <QFile>

#include "crypto/plmCrypt.h"
#include "fs/plmFileUtil.h"
#include "uiRegistry.h"

namespace {

uint32_t ReadSeed(quorvel::ui::TRegistryIniFile& registry, int index, uint32_t fallback) {
  const QString text = registry.ReadString(
      QStringLiteral("Options"), QStringLiteral("HeaderKeySeed%1").arg(index), QString::number(fallback));
  bool ok = false;
  const qulonglong value = text.toULongLong(&ok, 10);
  // A value that is not decimal or is above 32 bits gives the fallback: "4294967296" keeps the
  // default.
  return ok && value <= 0xFFFFFFFFull ? uint32_t(value) : fallback;
}

plm::TSeedKeyRecord& ConfiguredSeeds() {
  // Starts as the engine's defaults, so a caller before InstallEngineHooks gets those.
  static plm::TSeedKeyRecord seeds = plm::HeaderKeyDefaults;
  return seeds;
}

}  // namespace

const plm::TSeedKeyRecord& HeaderKeySeeds() {
  return ConfiguredSeeds();
}

void InstallEngineHooks(quorvel::ui::TRegistryIniFile& registry) {
  plm::SetTrashHandler([](const std::string& path) {
    return QFile::moveToTrash(QFile::decodeName(QByteArray::fromStdString(path)));
  });
  // Each seed falls back to its own default.
  const plm::TSeedKeyRecord defaults = plm::HeaderKeyDefaults;
  ConfiguredSeeds() = {ReadSeed(registry, 0, defaults.Key0), ReadSeed(registry, 1, defaults.Key1),
                       ReadSeed(registry, 2, defaults.Key2)};
}
