// Taking a backup of the five database files as one set.
#include "database/database_backup.h"

#include <string>

#include "database/database_station.h"
#include "engine/data_file.h"
#include "engine/index_file.h"
#include "output/backup_set.h"
#include "output/journal.h"
#include "output/message_output.h"
#include "platform/files.h"

namespace quor {

namespace {

// Removes what a backup that failed before its renames left in folder: the
// temporary copies (and a manifest of its own), the removals committed.
void DropTemporaryCopies(FileSystem& files, const std::string& folder) {
  for (const BackupCopy& copy : kBackupCopies) files.Remove(folder + copy.temporary);
  files.Remove(folder + kBackupManifestName);
  files.SyncFolder(folder);
}

void ShowBackupFailed(OutputStation& station, int result) {
  if (result == kDosDiskWriteError) {
    station.platform.console.WriteLn("Backup failed. No room on " + station.config.backupPath.Str() +
                                     " for a new set beside the last one.");
  } else {
    station.platform.console.WriteLn("Backup failed.");
  }
}

}  // namespace

bool MakeBackup(DatabaseStation& station) {
  Console& console = station.platform.console;
  console.WriteLn("Backup in progress...");
  Database& db = station.database;
  FlushFile(station.engine, db.dataFile);
  for (IndexFile& index : db.indexes) FlushIndex(station.engine, index);

  std::string folder = DosPathToNative(station.config.backupPath.View());
  FileSystem& files = station.platform.files;
  // A set left half renamed is put in place before its copies are overwritten.
  int result = FinishBackupSet(files, folder);
  if (result != kDosOk) {
    ShowLine(station, "Error finishing the backup set on " + station.config.backupPath + " " +
                          IOErrorText(static_cast<int16_t>(result)));
    ShowBackupFailed(station, result);
    return false;
  }
  for (const BackupCopy& copy : kBackupCopies) {
    result = CopyFile(station, copy.source, folder + copy.temporary);
    if (result != kDosOk) {
      ShowLine(station, "Error copying " + CountedString(copy.source) + " to " + station.config.backupPath +
                            copy.backup + " " + IOErrorText(static_cast<int16_t>(result)));
      DropTemporaryCopies(files, folder);
      ShowBackupFailed(station, result);
      return false;
    }
  }
  // The previous copies are replaced only by a complete set: the manifest
  // (with the folder) is on the disk before the first rename, and goes
  // after the last (backup_set.h).
  result = WriteBackupManifest(files, folder);
  if (result != kDosOk) {
    ShowLine(station, "Error writing " + station.config.backupPath + kBackupManifestName + " " +
                          IOErrorText(static_cast<int16_t>(result)));
    DropTemporaryCopies(files, folder);
    ShowBackupFailed(station, result);
    return false;
  }
  result = FinishBackupSet(files, folder);
  if (result != kDosOk) {
    // The manifest stays: the next backup, or the next start, finishes the set.
    ShowLine(station, "Error replacing the backup set on " + station.config.backupPath + " " +
                          IOErrorText(static_cast<int16_t>(result)));
    ShowBackupFailed(station, result);
    return false;
  }
  result = JournalAppendLine(station, "; Last backup at " + TimeText(station));
  if (result != kDosOk) {
    ShowLine(station, "Error writing journal file " + station.config.journalName + " " +
                          IOErrorText(static_cast<int16_t>(result)));
  }
  console.WriteLn("Backup complete.");
  return true;
}

}  // namespace quor
