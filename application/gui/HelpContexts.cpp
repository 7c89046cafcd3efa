/*
 * Maps help context numbers to HTML pages in the help folder beside the program and opens them in
 * THelpViewer. A page is opened either directly or through F1 keys and Help buttons installed on a
 * window. A context with no entry falls back to index.html.
 */
#include "HelpContexts.h"

#include <QAbstractButton>
#include <QAction>
#include <QCoreApplication>
#include <QKeySequence>
#include <QWidget>

#include "uiHelpViewer.h"

namespace {

struct TContextPage {
  int context;
  const char* page;
};

constexpr TContextPage kPages[] = {
    {kHelpMainWindow, "main-window.html"},
    {kHelpBackupSets, "backup-sets.html"},
    {kHelpRuns, "running-backups.html"},
    {291, "updates.html"},
};

}  // namespace

QString HelpFolder() {
  return QCoreApplication::applicationDirPath() + QStringLiteral("/help");
}

QString HelpPageOf(int context) {
  for (const TContextPage& entry : kPages) {
    // The first matching entry wins, and the path is built at each call from the program's folder.
    if (entry.context == context) return HelpFolder() + '/' + QLatin1String(entry.page);
  }
  return HelpFolder() + QStringLiteral("/index.html");
}

// Any identifier other than Tip10 maps to the backup-sets page, unknown ones included.
int HelpContextOfTip(const QString& tipId) {
  // "Tip10" tells where scheduled backups run; "Tip20" asks for a first backup set.
  return tipId == QLatin1String("Tip10") ? kHelpRuns : kHelpBackupSets;
}

void ShowHelpContents(QWidget* asker) {
  quorvel::ui::THelpViewer::ShowPage(HelpFolder() + QStringLiteral("/index.html"), asker);
}

void ShowHelpContext(int context, QWidget* asker) {
  quorvel::ui::THelpViewer::ShowPage(HelpPageOf(context), asker);
}

void InstallHelpKey(QWidget* window, int context) {
  // An action of the window, named after it ("TdlgBackUpSetHelpKey"), so that F1 is the window's own.
  auto* key = new QAction(window);
  key->setObjectName(window->objectName() + QStringLiteral("HelpKey"));
  key->setShortcut(QKeySequence::HelpContents);
  // WindowShortcut makes F1 fire wherever the focus is within this window, a modal dialog
  // included, and in no other window.
  key->setShortcutContext(Qt::WindowShortcut);
  window->addAction(key);
  // The window is the connection's context object, so the connection goes away when the window is
  // destroyed.
  QObject::connect(key, &QAction::triggered, window, [window, context] { ShowHelpContext(context, window); });
}

void InstallHelp(QWidget* window, QAbstractButton* helpButton, int context) {
  InstallHelpKey(window, context);
  QObject::connect(helpButton, &QAbstractButton::clicked, window,
                   [window, context] { ShowHelpContext(context, window); });
}
