// What the application hands the archive engine once at start-up: the desktop's trash for files the
// engine deletes with undo allowed, and the seeds of the enciphered-header keys. The seeds are a
// setting (section "Options", values "HeaderKeySeed0" to "HeaderKeySeed2", decimal), whose defaults
// are the engine's own values, so that archives written before read back.
#pragma once

namespace quorvel::ui {
class TRegistryIniFile;
}

void InstallEngineHooks(quorvel::ui::TRegistryIniFile& registry);
