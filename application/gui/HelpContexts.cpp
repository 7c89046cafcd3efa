#include "HelpContexts.h"

#include <QCoreApplication>
#include <QKeySequence>
#include <QShortcut>
#include <QWidget>

#include "uiHelpViewer.h"

namespace {

struct TContextPage {
  int context;
  const char* page;
};

constexpr TContextPage kPages[] = {
    {2, "main-window.html"},
    {13, "backup-sets.html"},
    {291, "updates.html"},
};

}  // namespace

QString HelpFolder() {
  return QCoreApplication::applicationDirPath() + QStringLiteral("/help");
}

QString HelpPageOf(int context) {
  for (const TContextPage& entry : kPages) {
    if (entry.context == context) return HelpFolder() + '/' + QLatin1String(entry.page);
  }
  return HelpFolder() + QStringLiteral("/index.html");
}

void ShowHelpContents(QWidget* asker) {
  quorvel::ui::THelpViewer::ShowPage(HelpFolder() + QStringLiteral("/index.html"), asker);
}

void ShowHelpContext(int context, QWidget* asker) {
  quorvel::ui::THelpViewer::ShowPage(HelpPageOf(context), asker);
}

void InstallHelpKey(QWidget* window, int context) {
  auto* shortcut = new QShortcut(QKeySequence::HelpContents, window);
  shortcut->setContext(Qt::WindowShortcut);
  QObject::connect(shortcut, &QShortcut::activated, window,
                   [window, context] { ShowHelpContext(context, window); });
}
