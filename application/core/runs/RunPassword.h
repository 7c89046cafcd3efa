// A backup run reads its set's archive password from the secret store. While the store keeps it
// waiting (its unlock prompt unanswered, a slow store), the status line and the notification
// area's hint say what the run waits for, and the Abort button ends the wait (TRunControl::Abort).
#pragma once

#include <QString>

#include "uiSecretStore.h"

class IRunView;
class TdmodMain;

inline constexpr const char* kStatusWaitingForSecrets =
    "Backup In Progress : %1 : waiting for the secret store";
inline constexpr const char* kTrayWaitingForSecrets = "%1 : waiting for the secret store";

quorvel::ui::TSecretStore::TStatus ReadRunPassword(TdmodMain& data, IRunView& view, int setId,
                                                   const QString& setName, const QString& appTitle,
                                                   QString& password, QString& error);
