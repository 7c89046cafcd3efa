// The header-key seeds of the settings reach the writer and the reader that the runs set up, and
// stay theirs: a reader made later with the engine's defaults changes nothing.
#include <gtest/gtest.h>

#include "EngineHooks.h"
#include "RunBench.h"
#include "fs/plmFileUtil.h"

namespace {

// Puts the settings' seeds and the engine's trash handler back as they were before the test.
struct HooksReset {
  TdmodMain& dm;
  ~HooksReset() {
    for (int i = 0; i < 3; ++i)
      dm.Registry().WriteString(QStringLiteral("Options"), QStringLiteral("HeaderKeySeed%1").arg(i),
                                QString::number(i == 0   ? plm::HeaderKeyDefaults.Key0
                                                : i == 1 ? plm::HeaderKeyDefaults.Key1
                                                         : plm::HeaderKeyDefaults.Key2));
    InstallEngineHooks(dm.Registry());
    plm::SetTrashHandler(nullptr);
  }
};

TEST(EngineSeeds, TheSettingsHeaderSeedsAreTheRunsComponentsOwn) {
  RunBench b;
  HooksReset reset{*b.dm};
  const plm::TSeedKeyRecord configured{11, 22, 4000000000u};
  b.dm->Registry().WriteString(QStringLiteral("Options"), QStringLiteral("HeaderKeySeed0"),
                               QStringLiteral("11"));
  b.dm->Registry().WriteString(QStringLiteral("Options"), QStringLiteral("HeaderKeySeed1"),
                               QStringLiteral("22"));
  b.dm->Registry().WriteString(QStringLiteral("Options"), QStringLiteral("HeaderKeySeed2"),
                               QStringLiteral("4000000000"));
  InstallEngineHooks(b.dm->Registry());
  EXPECT_EQ(HeaderKeySeeds(), configured);

  plm::TZip zip;
  plm::TUnZip unzip;
  TBackupRun backup(*b.dm, zip, b.log, b.state, b.view);
  TRestoreRun restore(*b.dm, unzip, b.log, b.state, b.view, b.dialogs, b.shell);
  const plm::TUnZip later;  // as the check of an archive's cipher makes one during a backup
  for (const plm::TCipherKeys* keys : {&zip.CipherKeys(), &unzip.CipherKeys()}) {
    EXPECT_EQ(keys->HeaderSeed, configured);
    EXPECT_EQ(keys->Header, configured);
    EXPECT_EQ(keys->DataSeed, plm::DataKeyDefaults);
  }
  EXPECT_EQ(later.CipherKeys().HeaderSeed, plm::HeaderKeyDefaults);
}

}  // namespace
