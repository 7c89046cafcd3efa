// Connects the main window's actions to the backup-set editor and the small dialogs: New and Edit
// open the editor, Options, About, the quick tips, the update notice, and a restore's extract-to
// folder and password prompt open their dialogs; a wait for the secret store that goes on shows its
// window. Lives as long as the main window.
#pragma once

#include "ActivationTipGate.h"
#include "SecretWaitBox.h"

class TdlgBackUpSet;
class TdmodMain;
class TfrmMain;

class TDialogWiring {
 public:
  TDialogWiring(TfrmMain& frmMain, TdlgBackUpSet& editor, TdmodMain& dmodMain);
  TDialogWiring(const TDialogWiring&) = delete;
  TDialogWiring& operator=(const TDialogWiring&) = delete;

 private:
  TActivationTipGate firstRunTip_;
  TSecretWaitBox secretWait_;
};
