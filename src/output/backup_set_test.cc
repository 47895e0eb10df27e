#include "output/backup_set.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "app/station.h"
#include "output/journal.h"
#include "platform/fake_files.h"
#include "testing/test_station.h"

namespace quor {
namespace {

constexpr char kFolder[] = "B/";

void PutSet(FakeFileSystem& files, const char* old, const char* fresh) {
  for (const BackupCopy& copy : kBackupCopies) {
    files.SetContents(std::string(kFolder) + copy.backup, old + std::string(copy.source));
    files.SetContents(std::string(kFolder) + copy.temporary, fresh + std::string(copy.source));
  }
}

TEST(BackupSetTest, ManifestTextIsFixed) {
  FakeFileSystem files;
  ASSERT_EQ(WriteBackupManifest(files, kFolder), 0);
  EXPECT_EQ(files.Contents("B/QUORBACK.SET"),
            "; QUOR/Data backup set\r\nQUORDATA.TMP QUORDATA.BAK\r\nF1INDEX.TMP F1INDEX.BAK\r\n"
            "F2INDEX.TMP F2INDEX.BAK\r\nF3INDEX.TMP F3INDEX.BAK\r\nF4INDEX.TMP F4INDEX.BAK\r\n");
  EXPECT_TRUE(BackupSetInterrupted(files, kFolder));
  EXPECT_GE(files.syncFolderCalls, 1);
}

// However many renames happened before the interruption, finishing leaves
// the whole new set and no manifest or temporary copy.
TEST(BackupSetTest, FinishingAfterAnyNumberOfRenamesGivesTheNewSet) {
  for (size_t renamed = 0; renamed <= kBackupCopies.size(); ++renamed) {
    SCOPED_TRACE(renamed);
    FakeFileSystem files;
    PutSet(files, "old ", "new ");
    ASSERT_EQ(WriteBackupManifest(files, kFolder), 0);
    for (size_t i = 0; i < renamed; ++i) {
      ASSERT_EQ(files.Rename(std::string(kFolder) + kBackupCopies[i].temporary,
                             std::string(kFolder) + kBackupCopies[i].backup),
                0);
    }
    ASSERT_EQ(FinishBackupSet(files, kFolder), 0);
    EXPECT_FALSE(BackupSetInterrupted(files, kFolder));
    for (const BackupCopy& copy : kBackupCopies) {
      EXPECT_EQ(files.Contents(std::string(kFolder) + copy.backup), "new " + std::string(copy.source));
      EXPECT_FALSE(files.Exists(std::string(kFolder) + copy.temporary));
    }
  }
}

TEST(BackupSetTest, ManifestCutShortKeepsTheOldSet) {
  FakeFileSystem files;
  PutSet(files, "old ", "new ");
  files.SetContents("B/QUORBACK.SET", "; QUOR/Data bac");
  ASSERT_EQ(FinishBackupSet(files, kFolder), 0);
  EXPECT_FALSE(BackupSetInterrupted(files, kFolder));
  EXPECT_EQ(files.Contents("B/F3INDEX.BAK"), "old F3INDEX.NDX");
}

TEST(BackupSetTest, ForeignManifestIsLeftAlone) {
  FakeFileSystem files;
  PutSet(files, "old ", "new ");
  files.SetContents("B/QUORBACK.SET", "; QUOR/Data backup set\r\nQUORDATA.TMP ../../etc/passwd\r\n");
  EXPECT_EQ(FinishBackupSet(files, kFolder), kDosDiskReadError);
  EXPECT_TRUE(BackupSetInterrupted(files, kFolder));
  EXPECT_EQ(files.Contents("B/QUORDATA.BAK"), "old QUORDATA.DAT");
}

TEST(BackupSetTest, NothingToFinishWithoutAManifest) {
  FakeFileSystem files;
  PutSet(files, "old ", "new ");
  EXPECT_EQ(FinishBackupSet(files, kFolder), 0);
  EXPECT_EQ(files.Contents("B/QUORDATA.BAK"), "old QUORDATA.DAT");
  EXPECT_TRUE(files.Exists("B/QUORDATA.TMP"));
}

TEST(BackupSetTest, AFailedRenameKeepsTheManifest) {
  FakeFileSystem files;
  PutSet(files, "old ", "new ");
  ASSERT_EQ(WriteBackupManifest(files, kFolder), 0);
  files.Remove("B/F2INDEX.TMP");
  files.SetFolderStatus("B/", kDosWriteProtected);
  EXPECT_NE(FinishBackupSet(files, kFolder), 0);
  EXPECT_TRUE(BackupSetInterrupted(files, kFolder));
}


// --- Backups taken as a set --------------------------------------------------

using testing::TestStation;

std::vector<std::string> BackupSet(FakeFileSystem& files) {
  std::vector<std::string> set;
  for (const BackupCopy& copy : kBackupCopies) set.push_back(files.Contents(std::string(kFolder) + copy.backup));
  return set;
}

// Every file as the disk holds it, as if it had always been there.
void SettleOnDisk(FakeFileSystem& files) {
  for (const std::string& path : files.Paths()) files.SetContents(path, files.Contents(path));
}

// A station with one backup taken (the old set) and one more record since.
struct TwoSets {
  TestStation t{testing::Files::kMemory};
  std::vector<std::string> oldSet;
  TwoSets() {
    t.station.config.backupPath = "B\\";
    t.Store("FIRST");
    MakeBackup(t.station);
    oldSet = BackupSet(t.fakeFs);
    t.Store("SECOND", "X", "Y", "Z");
    SettleOnDisk(t.fakeFs);
  }
};

TEST(MakeBackupSetTest, AFailedRenameNeverLeavesAMixedSet) {
  TwoSets reference;
  ASSERT_TRUE(MakeBackup(reference.t.station));
  const std::vector<std::string> newSet = BackupSet(reference.t.fakeFs);
  ASSERT_NE(newSet, reference.oldSet);

  for (int failing = 1; failing <= 5; ++failing) {
    SCOPED_TRACE(failing);
    TwoSets s;
    s.t.fakeFs.FailRename(failing, EIO);
    EXPECT_FALSE(MakeBackup(s.t.station));
    EXPECT_TRUE(s.t.ScreenHas("Backup failed."));
    // Either the old set stands, or the folder says a new one is under way.
    if (BackupSet(s.t.fakeFs) != s.oldSet) {
      EXPECT_TRUE(BackupSetInterrupted(s.t.fakeFs, kFolder));
    }
    // Start-up (or the next backup) finishes it: the whole new set.
    s.t.fakeFs.ClearFaults();
    ASSERT_EQ(FinishBackupSet(s.t.fakeFs, kFolder), 0);
    EXPECT_EQ(BackupSet(s.t.fakeFs), newSet);
  }
}

TEST(MakeBackupSetTest, APowerCutAtAnyCallLeavesTheOldSetOrTheNewOne) {
  TwoSets reference;
  ASSERT_TRUE(MakeBackup(reference.t.station));
  const std::vector<std::string> newSet = BackupSet(reference.t.fakeFs);
  bool sawOld = false;
  bool sawNew = false;
  for (int64_t call = 1;; ++call) {
    SCOPED_TRACE(call);
    TwoSets s;
    s.t.fakeFs.CutPowerAtCall(call);
    bool cut = false;
    try {
      MakeBackup(s.t.station);
    } catch (const PowerCut&) {
      cut = true;
    }
    if (!cut) break;
    s.t.fakeFs.PowerOn();
    ASSERT_EQ(FinishBackupSet(s.t.fakeFs, kFolder), 0);
    std::vector<std::string> set = BackupSet(s.t.fakeFs);
    EXPECT_TRUE(set == s.oldSet || set == newSet);
    sawOld = sawOld || set == s.oldSet;
    sawNew = sawNew || set == newSet;
    ASSERT_LT(call, 1000);
  }
  EXPECT_TRUE(sawOld);
  EXPECT_TRUE(sawNew);
}

TEST(MakeBackupSetTest, ADiskTooSmallForTwoSetsIsNamedAsTheReason) {
  TwoSets s;
  s.t.fakeFs.faultPath = "B/F2INDEX.TMP";
  s.t.fakeFs.FailWritesAfter(10, ENOSPC);
  EXPECT_FALSE(MakeBackup(s.t.station));
  EXPECT_TRUE(s.t.ScreenHas("Backup failed. No room on B\\ for a new set beside the last one."))
      << ::testing::PrintToString(s.t.ScreenRows());
  EXPECT_EQ(BackupSet(s.t.fakeFs), s.oldSet);
  EXPECT_FALSE(BackupSetInterrupted(s.t.fakeFs, kFolder));
  // Any other failure says only that the backup failed.
  TwoSets other;
  other.t.fakeFs.faultPath = "B/F2INDEX.TMP";
  other.t.fakeFs.FailOpen(1, EACCES);
  EXPECT_FALSE(MakeBackup(other.t.station));
  EXPECT_TRUE(other.t.ScreenHas("Backup failed."));
  EXPECT_FALSE(other.t.ScreenHas("No room"));
}

}  // namespace
}  // namespace quor
