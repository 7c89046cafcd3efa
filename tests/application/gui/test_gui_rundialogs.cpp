// A run goes on whatever dialog is open: a dialog opened in the middle of a backup (the close box's
// question, the log window's Print dialog, the About box, the Exit button's menu) is left open until
// the run has ended, archive and status included, and only then closed.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QMessageBox>
#include <QPrintDialog>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <functional>
#include <memory>

#include "GuiApp.h"
#include "SetsFixture.h"
#include "UfrmMain.h"
#include "uiMessageBox.h"
#include "ui_UfrmMain.h"

namespace {

class RunAndDialog : public ::testing::Test, public WithGuiApp, public SetsFixture {
 protected:
  void SetUp() override {
    TTrayIcon::SetAvailableForTest(true);
    quorvel::ui::ClearShownMessages();
    ASSERT_TRUE(QDir().mkpath(Path("source")));
    for (int i = 0; i < 60; ++i) {
      QFile file(Path("source") + QStringLiteral("/file%1.txt").arg(i));
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
      file.write(QByteArray(4000, char('a' + i % 26)));
    }
    id = AddSet("Docs", Path("dest") + "/");
    Edit(id, "BackupTypeID", 0);  // a full backup: each run writes every file again
    Edit(id, "VersioningType", 0);
    window = std::make_unique<TfrmMain>(*dm, QStringList{"/opt/quorvel/Quorvel"});
    window->Hooks.ShowAbout = [this] {
      QDialog about(window.get());
      about.setWindowTitle(QStringLiteral("About"));
      about.exec();
    };
    window->show();
  }
  void TearDown() override {
    window.reset();
    TTrayIcon::SetAvailableForTest(std::nullopt);
  }

  int AddedLines() const {
    int added = 0;
    for (const TLogLine& line : window->RunLog().Lines()) added += line.Text.startsWith("Adding : ");
    return added;
  }
  int Status() {
    Main().Locate("ID", id);
    return Main().AsInteger("StatusID");
  }

  // Starts a backup, opens the dialog once the run has written a few files, keeps it open until the
  // run has ended (or 20 s passed) and says whether it ended meanwhile.
  bool RunEndsWhileOpen(const std::function<void()>& open) {
    bool opened = false;
    bool endedWhileOpen = false;
    QTimer opener;
    opener.setInterval(2);
    QObject::connect(&opener, &QTimer::timeout, [&] {
      if (opened || !window->Busy() || AddedLines() < 3) return;
      opened = true;
      opener.stop();
      // Whatever modal window the action opened is closed once the run has ended.
      QTimer closer;
      QElapsedTimer waited;
      waited.start();
      closer.setInterval(5);
      QObject::connect(&closer, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        QWidget* popup = QApplication::activePopupWidget();
        if (!modal && !popup) return;
        if (window->Busy() && waited.elapsed() < 20000) return;
        endedWhileOpen = !window->Busy();
        closer.stop();
        if (popup) {
          popup->close();
        } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
          box->button(QMessageBox::No)->click();
        } else if (auto* dialog = qobject_cast<QDialog*>(modal)) {
          dialog->reject();
        }
      });
      closer.start();
      open();
    });
    opener.start();
    window->Form().alBackup->trigger();
    EXPECT_TRUE(opened) << "the run ended before the dialog opened";
    return endedWhileOpen;
  }

  int id = 0;
  std::unique_ptr<TfrmMain> window;
};

TEST_F(RunAndDialog, ARunGoesOnWhateverDialogIsOpen) {
  const struct Case {
    const char* dialog;
    std::function<void(TfrmMain&)> open;
  } cases[] = {
      {"the close box's question", [](TfrmMain& w) { w.close(); }},
      {"the log window's Print dialog",
       [](TfrmMain& w) {
         w.Form().SpeedButton1->click();
         QDialog* log = w.findChild<QDialog*>();
         ASSERT_NE(log, nullptr);
         for (QPushButton* button : log->findChildren<QPushButton*>()) {
           if (button->text() == "Print...") button->click();
         }
       }},
      {"the About box", [](TfrmMain& w) { w.Form().alAbout->trigger(); }},
      {"the Exit button's menu", [](TfrmMain& w) { w.ExitButton()->showMenu(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dialog);
    EXPECT_TRUE(RunEndsWhileOpen([&] { c.open(*window); }));
    EXPECT_FALSE(window->Busy());
    EXPECT_EQ(Status(), 3) << Main().AsString("Status").toStdString();
    EXPECT_TRUE(QFile::exists(Path("dest") + "/Docs.zip"));
    if (auto* log = window->findChild<QDialog*>()) log->close();
    QApplication::processEvents();
  }
}

}  // namespace
