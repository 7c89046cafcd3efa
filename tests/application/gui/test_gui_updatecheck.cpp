// The update check against an HTTP server of the test's own on 127.0.0.1: a newer "#date" announces
// the version with its "#message" and "#url"; an older one says there is none; an address that is
// not http or https is refused; a missing file is not an error shown to the user.
#include <gtest/gtest.h>

#include <QTcpServer>

#include "GuiApp.h"
#include "LocalHttpServer.h"
#include "uiUpdateCheck.h"
#include "uiUpdateInfo.h"

using quorvel::ui::TUpdateCheck;
using quorvel::ui::TUpdateInfo;

namespace {

struct Outcome {
  QString kind;  // "update", "none", "failed", "missing"
  TUpdateInfo info;
  QString message;
};

class UpdateCheck : public ::testing::Test, public WithGuiApp {
 protected:
  void SetUp() override {
    QObject::connect(&check, &TUpdateCheck::UpdateAvailable, [this](const TUpdateInfo& info) {
      outcome = {"update", info, {}};
    });
    QObject::connect(&check, &TUpdateCheck::NoUpdate, [this] { outcome.kind = "none"; });
    QObject::connect(&check, &TUpdateCheck::Failed, [this](const QString& m) {
      outcome = {"failed", {}, m};
    });
    QObject::connect(&check, &TUpdateCheck::InfoFileMissing, [this] { outcome.kind = "missing"; });
  }
  Outcome Run(const QByteArray& body) {
    server.bodies["/update/quorvel/quorvel.inf"] = body;
    outcome = {};
    EXPECT_TRUE(check.Start(QUrl(server.Url("/update/quorvel/quorvel.inf")), QDate(2008, 9, 17)));
    EXPECT_TRUE(WaitUntil([this] { return !outcome.kind.isEmpty(); }));
    EXPECT_FALSE(check.Pending());
    return outcome;
  }

  LocalHttpServer server;
  TUpdateCheck check;
  Outcome outcome;
};

TEST_F(UpdateCheck, NewerDateAnnouncesTheVersion) {
  const Outcome o =
      Run("#date=03/02/2010\r\n#url=https://example.org/download.htm\r\n"
          "#message=Version 2.1 <b>is</b> out\r\n#message=Backups are faster\r\n");
  ASSERT_EQ(o.kind.toStdString(), "update");
  EXPECT_EQ(o.info.date, QDate(2010, 3, 2));
  EXPECT_EQ(o.info.url.toStdString(), "https://example.org/download.htm");
  // The message is kept as the text it is (shown as plain text): no markup is interpreted.
  EXPECT_EQ(o.info.message.toStdString(), "Version 2.1 <b>is</b> out\nBackups are faster");
}

TEST_F(UpdateCheck, SameOrOlderDateIsNoUpdate) {
  EXPECT_EQ(Run("#date=09/17/2008\n#url=https://example.org/\n#message=old\n").kind.toStdString(), "none");
  EXPECT_EQ(Run("#date=2007-01-05\n#url=https://example.org/\n").kind.toStdString(), "none");
}

TEST_F(UpdateCheck, AddressesThatAreNotWebAddressesAreRefused) {
  for (const char* url : {"file:///etc/passwd", "ftp://example.org/setup.exe", "javascript:alert(1)",
                          "/relative/page.htm", "http://"}) {
    SCOPED_TRACE(url);
    const Outcome o = Run(QByteArray("#date=01/01/2030\n#url=") + url + "\n#message=new\n");
    EXPECT_EQ(o.kind.toStdString(), "failed");
    EXPECT_TRUE(o.message.contains("not a web address"));
  }
  // The information file itself is fetched only from a web address.
  EXPECT_FALSE(check.Start(QUrl("file:///etc/hosts"), QDate(2008, 9, 17)));
}

TEST_F(UpdateCheck, MissingFileAndBadContent) {
  outcome = {};
  ASSERT_TRUE(check.Start(QUrl(server.Url("/nothing-here.inf")), QDate(2008, 9, 17)));
  ASSERT_TRUE(WaitUntil([this] { return !outcome.kind.isEmpty(); }));
  EXPECT_EQ(outcome.kind.toStdString(), "missing");

  const Outcome o = Run("no keys at all\n");
  EXPECT_EQ(o.kind.toStdString(), "failed");
}

TEST_F(UpdateCheck, UnreachableServerFailsAndOneCheckAtATime) {
  QTcpServer closed;
  closed.listen(QHostAddress::LocalHost, 0);
  const quint16 port = closed.serverPort();
  closed.close();
  outcome = {};
  ASSERT_TRUE(check.Start(QUrl(QStringLiteral("http://127.0.0.1:%1/x.inf").arg(port)), QDate(2008, 9, 17)));
  // A second check while the first is pending is not started.
  EXPECT_FALSE(check.Start(QUrl(server.Url("/update/quorvel/quorvel.inf")), QDate(2008, 9, 17)));
  ASSERT_TRUE(WaitUntil([this] { return !outcome.kind.isEmpty(); }));
  EXPECT_EQ(outcome.kind.toStdString(), "failed");
  EXPECT_EQ(server.requests, 0);
}

TEST(UpdateInfo, DatesAndKeys) {
  EXPECT_EQ(quorvel::ui::ParseUpdateDate("09/17/2008"), QDate(2008, 9, 17));
  EXPECT_EQ(quorvel::ui::ParseUpdateDate(" 2009-12-01 "), QDate(2009, 12, 1));
  EXPECT_FALSE(quorvel::ui::ParseUpdateDate("17/09/2008").isValid());
  TUpdateInfo info;
  QString error;
  ASSERT_TRUE(
      quorvel::ui::ParseUpdateInfo("junk\n#DATE = 1/2/2011\n#Url=http://a.example/x=y\n", info, error));
  EXPECT_EQ(info.date, QDate(2011, 1, 2));
  EXPECT_EQ(info.url.toStdString(), "http://a.example/x=y");
  EXPECT_TRUE(info.message.isEmpty());
}

}  // namespace
