// What the application hands the archive engine once at start-up: the desktop's trash for files the
// engine deletes with undo allowed, and the seeds of the enciphered-header keys. The seeds are a
// setting (section "Options", values "HeaderKeySeed0" to "HeaderKeySeed2", decimal), whose defaults
// are the engine's own values, so that archives written before read back.
#pragma once

namespace quorvel::ui {
class TRegistryIniFile;
}

#include "base/plmConsts.h"

void InstallEngineHooks(quorvel::ui::TRegistryIniFile& registry);

// The header-key seeds the program uses: the setting's values once InstallEngineHooks has read
// them, the engine's own before. Seeds belong to each writer and reader component: whoever sets
// up a component gives it these (SeedHeaderKeys.SetDefaults).
const plm::TSeedKeyRecord& HeaderKeySeeds();
