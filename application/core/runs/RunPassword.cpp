/*
 * Reads a set's archive password while a notice scope switches the status line and tray hint
 * between a waiting message and the usual busy text.
 */
#include "RunPassword.h"

#include "MainShellRules.h"
#include "RunHost.h"
#include "UdmodMain.h"

quorvel::ui::TSecretStore::TStatus ReadRunPassword(TdmodMain& data, IRunView& view, int setId,
                                                   const QString& setName, const QString& appTitle,
                                                   QString& password, QString& error) {
  // The scope lives until the function returns, so its notices cover only the ReadSetPassword
  // call; the callback captures view, setName and appTitle by reference.
  const quorvel::ui::TSecretStore::TNoticeScope notice(data.Secrets(), [&](bool waiting) {
    if (waiting) {
      view.SetStatusText(QString::fromLatin1(kStatusWaitingForSecrets).arg(setName));
      view.SetTrayHint(QString::fromLatin1(kTrayWaitingForSecrets).arg(setName));
    } else {
      view.SetStatusText(QStringLiteral("Backup In Progress : %1").arg(setName));
      view.SetTrayHint(TrayBusyHint(appTitle));
    }
  });
  return data.ReadSetPassword(setId, password, error);
}
