/*
 * TCheckPrevious is made before the data module so that the module's OnStoreTaken can open the
 * database server. Because locals are destroyed in reverse order, it releases its lock only after
 * the window and the module are gone.
 */
#include "UStartup.h"

#include <QApplication>
#include <exception>
#include <memory>

#include "CheckPrevious.h"
#include "DialogWiring.h"
#include "EngineHooks.h"
#include "UEnvironment.h"
#include "UdlgBackUpSet.h"
#include "UdmodMain.h"
#include "UfrmMain.h"
#include "uiMessageBox.h"
#include "uiSecretStore.h"

namespace {

// A function-local static is built on first use, so the getter and setter work whenever they are
// first called.
QString& HelpFileName() {
  static QString name;
  return name;
}

}  // namespace

QString ApplicationHelpFile() {
  return HelpFileName();
}
void SetApplicationHelpFile(const QString& fileName) {
  HelpFileName() = fileName;
}

int RunQuorvel(int& argc, char** argv, const std::function<void(QMainWindow&)>& beforeStart) {
  QApplication app(argc, argv);
  QApplication::setOrganizationName(QStringLiteral("Morlaine"));
  QApplication::setApplicationName(QStringLiteral("Quorvel"));
  // The program goes on while its window is hidden; it ends when asked to.
  QApplication::setQuitOnLastWindowClosed(false);

  TCheckPrevious checkPrevious;
  try {
    // True here means a second copy that was refused, so the exit code is 0. An exception means
    // the runtime folder or the lock could not be had; it is reported, and the exit code is 1.
    if (checkPrevious.CheckPreviousInstance(QCoreApplication::applicationFilePath())) return 0;
  } catch (const std::exception& e) {
    quorvel::ui::MessageDlg(QString::fromUtf8(e.what()), quorvel::ui::TMsgDlgType::mtError,
                            quorvel::ui::mbOK);
    return 1;
  }

  QApplication::setApplicationDisplayName(QStringLiteral("Quorvel"));
  SetApplicationHelpFile(QStringLiteral("Quorvel.CHM"));

  quorvel::ui::TKeychainSecretStore secrets(QStringLiteral("Quorvel"));
  TdmodMain dmodMain(TdmodMain::TConfig{AppDataFolder(), QString(), &secrets, nullptr});
  dmodMain.OnError = [](const QString& text) {
    quorvel::ui::MessageDlg(text, quorvel::ui::TMsgDlgType::mtError, quorvel::ui::mbOK);
  };
  // LockStore calls this as soon as the byte lock on the database is taken, before the database is
  // opened.
  dmodMain.OnStoreTaken = [&checkPrevious](const QString& storeKey) {
    checkPrevious.AnswerCopiesOnDatabase(storeKey);
  };
  if (!dmodMain.DataModuleCreate()) {
    // Other failures have already been reported through OnError.
    if (!dmodMain.StoreInUse()) return 1;
    // Another copy of the program (from another folder or another session) has the database.
    checkPrevious.RefuseSecondCopyOnDatabase(dmodMain.StoreKey());
    return 0;
  }
  InstallEngineHooks(dmodMain.Registry());

  // Building and showing the main window read the sets; a store that fails there ends start-up with
  // its message.
  std::unique_ptr<TfrmMain> frmMain;
  std::unique_ptr<TdlgBackUpSet> dlgBackUpSet;
  // Declared in this order so that they are destroyed in reverse: the wiring first, then the
  // editor, then the window they refer to.
  std::unique_ptr<TDialogWiring> dialogWiring;
  try {
    frmMain = std::make_unique<TfrmMain>(dmodMain, QCoreApplication::arguments());
    dlgBackUpSet = std::make_unique<TdlgBackUpSet>(dmodMain, frmMain.get());
    dialogWiring = std::make_unique<TDialogWiring>(*frmMain, *dlgBackUpSet, dmodMain);
    QObject::connect(&checkPrevious, &TCheckPrevious::ActivateRequested, frmMain.get(),
                     &TfrmMain::RestoreAndRaise);
    if (beforeStart) beforeStart(*frmMain);
    frmMain->Start();
  } catch (const std::exception& e) {
    dmodMain.OnError(QString::fromUtf8(e.what()));
    return 1;
  }
  qCInfo(lcStartup) << "start-up complete";
  return app.exec();
}
