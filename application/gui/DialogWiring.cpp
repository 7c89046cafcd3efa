#include "DialogWiring.h"

#include "Preferences.h"
#include "UdlgAboutBox.h"
#include "UdlgBackUpSet.h"
#include "UdlgGetFolder.h"
#include "UdlgGetPassword.h"
#include "UdlgLiveUpdate.h"
#include "UdlgOptions.h"
#include "UdlgTipBase.h"
#include "UdmodMain.h"
#include "UfrmMain.h"

TDialogWiring::TDialogWiring(TfrmMain& frmMain, TdlgBackUpSet& editor, TdmodMain& dmodMain)
    : secretWait_(dmodMain.Secrets()) {
  TfrmMain::TDialogHooks& hooks = frmMain.Hooks;
  hooks.EditBackupSet = [&editor](bool newSet) {
    // One editor at a time: asked for again while it opens (or is open), it goes on as it is.
    if (editor.isVisible()) return int(quorvel::ui::mrCancel);
    editor.SetTabsVisible(true);
    if (newSet) editor.SelectPage(TdlgBackUpSet::tpName);
    return editor.exec();
  };
  hooks.ShowOptions = [&frmMain, &dmodMain] {
    TPreferences preferences(dmodMain.Registry());
    TdlgOptions dialog(
        preferences, [&frmMain] { frmMain.UpdateBalloonActions(); }, &frmMain);
    dialog.exec();
  };
  hooks.ShowAbout = [&frmMain] {
    TdlgAboutBox dialog(&frmMain);
    dialog.exec();
  };
  // The main window asks for its first-run tip whenever it becomes active; the tip itself and
  // every other dialog of ours hand the activation back when they close, so only an activation by
  // the user may show it again.
  hooks.ShowTipOnce = [this, &frmMain, &dmodMain](const QString& caption, const QString& text,
                                                  const QString& tipId, bool showOk) {
    if (!firstRunTip_.TakeActivation()) return int(quorvel::ui::mrCancel);
    TPreferences preferences(dmodMain.Registry());
    return ShowTipOnce(preferences, caption, text, tipId, showOk, &frmMain);
  };
  hooks.ShowUpdateNotice = [&frmMain, &dmodMain](const QString& message) {
    TPreferences preferences(dmodMain.Registry());
    TdlgLiveUpdate dialog(preferences, &frmMain);
    dialog.AddMessageLine(message);
    return dialog.exec();
  };
  hooks.AskExtractFolder = [&frmMain](QString& folder, bool& openAfter, const QString& archive) {
    TdlgGetFolder dialog(&frmMain);
    dialog.SetSource(archive);
    dialog.SetFolder(folder);
    if (dialog.exec() != quorvel::ui::mrOk) return false;
    folder = dialog.Folder();
    openAfter = dialog.OpenFolder();
    return true;
  };
  hooks.AskPassword = [&frmMain](const QString& caption, const QString& prompt, QString& password) {
    TdlgGetPassword dialog(&frmMain);
    dialog.setWindowTitle(caption);
    dialog.SetPrompt(prompt);
    if (dialog.exec() != quorvel::ui::mrOk) return false;
    password = dialog.Password();
    return true;
  };
}
