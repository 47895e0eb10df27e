#include "output/backup_set.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/fake_files.h"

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

}  // namespace
}  // namespace quor
