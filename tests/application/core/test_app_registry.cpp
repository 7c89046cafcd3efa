// The preferences file: every value stored as text, defaults for what is missing or unreadable.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QFile>
#include <filesystem>

#include "TempFolder.h"
#include "UnprivilegedRun.h"
#include "uiRegistry.h"

using quorvel::ui::TRegistryIniFile;

TEST(AppRegistry, ValuesAreStoredAsTextAndReadBack) {
  ScopedTempFolder tmp;
  const QString file = QString::fromStdString((tmp.Path() / "Quorvel.conf").string());
  {
    // Scoped so the writer is gone before the raw file is opened and read.
    TRegistryIniFile reg(file);
    reg.WriteString("Paths", "LastAddFolder", "/home/u/My Docs, 2024");
    reg.WriteInteger("Screen", "Width", -640);
    reg.WriteBool("Options", "ShowBallonTips", true);
    reg.WriteBool("Tips", "SupressTips", false);
  }
  QFile raw(file);
  ASSERT_TRUE(raw.open(QIODevice::ReadOnly));
  const QByteArray text = raw.readAll();
  // Booleans must be stored as 1 and 0, and integers as plain digits; the checks for true and
  // @Variant reject word or typed forms.
  EXPECT_TRUE(text.contains("[Options]\nShowBallonTips=1\n")) << text.constData();
  EXPECT_TRUE(text.contains("SupressTips=0")) << text.constData();
  EXPECT_TRUE(text.contains("Width=-640")) << text.constData();
  EXPECT_FALSE(text.contains("true")) << text.constData();
  EXPECT_FALSE(text.contains("@Variant")) << text.constData();

  TRegistryIniFile reg(file);
  // The comma and blanks in the path must survive the round trip as one string.
  EXPECT_EQ(reg.ReadString("Paths", "LastAddFolder", "").toStdString(), "/home/u/My Docs, 2024");
  EXPECT_EQ(reg.ReadInteger("Screen", "Width", 0), -640);
  EXPECT_TRUE(reg.ReadBool("Options", "ShowBallonTips", false));
  EXPECT_FALSE(reg.ReadBool("Tips", "SupressTips", true));
  EXPECT_TRUE(reg.ValueExists("Screen", "Width"));
  reg.DeleteKey("Screen", "Width");
  EXPECT_FALSE(reg.ValueExists("Screen", "Width"));
}

TEST(AppRegistry, MissingOrUnreadableValuesGiveTheDefault) {
  ScopedTempFolder tmp;
  const QString file = QString::fromStdString((tmp.Path() / "Quorvel.conf").string());
  {
    QFile raw(file);
    ASSERT_TRUE(raw.open(QIODevice::WriteOnly));
    // Each value is malformed in its own way: only letters, digits followed by letters, a leading
    // blank, and a word used for a boolean.
    raw.write("[Screen]\nWidth=wide\nTop=12abc\nLeft= 7\n[Options]\nFlag=yes\n");
  }
  TRegistryIniFile reg(file);
  EXPECT_EQ(reg.ReadInteger("Screen", "Width", 5), 5);
  EXPECT_EQ(reg.ReadInteger("Screen", "Top", 6), 6);
  // A leading blank is tolerated, so " 7" reads as 7, while "12abc" for Top is rejected whole
  // rather than read as 12.
  EXPECT_EQ(reg.ReadInteger("Screen", "Left", 0), 7);
  EXPECT_EQ(reg.ReadInteger("Screen", "Missing", 9), 9);
  // The word "yes" is not read as a boolean, so each call returns its own default.
  EXPECT_TRUE(reg.ReadBool("Options", "Flag", true));
  EXPECT_FALSE(reg.ReadBool("Options", "Flag", false));
  EXPECT_EQ(reg.ReadString("Paths", "LastDestFolder", "dflt").toStdString(), "dflt");
}

// A settings file whose folder cannot be written to: one report, naming the file, for all the
// values that are lost.
TEST(AppRegistry, ChangesThatCannotBeSavedAreReportedOnce) {
  ScopedTempFolder tmp;
  const std::filesystem::path folder = tmp.Path() / "config";
  // 0755 lets the unprivileged run enter the temp folder, and 0555 takes write access from config
  // so that saving there fails.
  std::filesystem::create_directory(folder);
  ::chmod(tmp.Str().c_str(), 0755);
  ::chmod(folder.c_str(), 0555);
  const QString file = QString::fromStdString((folder / "Quorvel.conf").string());
  // The changes run without privileges so that the folder's permission bits block the writes;
  // found holds the joined reports only if the run returned a result.
  const auto found = quorvel::test::RunUnprivileged([&] {
    TRegistryIniFile reg(file);
    QStringList reports;
    reg.OnSaveFailed = [&](const QString& message) { reports << message; };
    reg.WriteBool("Options", "ShowBallonTips", false);
    reg.WriteString("Paths", "LastAddFolder", "/home/u");
    // Three changes, a delete among them, must give a single report, since the expected text below
    // is one message.
    reg.DeleteKey("Tips", "Tip10");
    return reports.join('\n').toStdString();
  });
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, "The settings cannot be saved to the file " + file.toStdString() +
                        ": the file or its folder cannot be written to. Changes to the settings are lost "
                        "when the program ends.");
}
