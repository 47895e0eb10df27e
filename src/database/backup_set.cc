// The backup set: taking a backup, the set's manifest, and finishing an
// interrupted set.
#include "database/backup_set.h"

#include <memory>
#include <string>

#include "app/station.h"
#include "database/database_files.h"
#include "output/journal.h"
#include "output/message_output.h"
#include "util/counted_string.h"

namespace quor {

namespace {

std::string ManifestText() {
  std::string text = std::string(kBackupManifestTitle) + "\r\n";
  for (const DatabaseFileNames& copy : kDatabaseFiles) {
    text += std::string(copy.temporary) + " " + copy.backup + "\r\n";
  }
  return text;
}

// The manifest's bytes, at most a little more than ours can be.
int ReadManifest(FileSystem& files, const std::string& path, std::string* text) {
  std::unique_ptr<File> file;
  int result = files.Open(path, OpenMode::kRead, &file);
  if (result != kDosOk) return result;
  std::string expected = ManifestText();
  text->assign(expected.size() + 1, '\0');
  size_t got = 0;
  result = file->ReadAt(0, text->data(), text->size(), &got);
  file->Close();
  text->resize(got);
  return result;
}

}  // namespace

int WriteBackupManifest(FileSystem& files, const std::string& folder) {
  std::string text = ManifestText();
  std::unique_ptr<File> file;
  int result = files.Open(folder + kBackupManifestName, OpenMode::kCreate, &file);
  if (result != kDosOk) return result;
  size_t put = 0;
  result = file->WriteAt(0, text.data(), text.size(), &put);
  if (result == kDosOk) result = file->Sync();
  int closed = file->Close();
  if (result == kDosOk) result = closed;
  if (result == kDosOk) result = files.SyncFolder(folder);
  return result;
}

bool BackupSetInterrupted(FileSystem& files, const std::string& folder) {
  return files.Exists(folder + kBackupManifestName);
}

int FinishBackupSet(FileSystem& files, const std::string& folder) {
  std::string manifest = folder + kBackupManifestName;
  if (!files.Exists(manifest)) return kDosOk;
  std::string text;
  int result = ReadManifest(files, manifest, &text);
  if (result != kDosOk) return result;
  std::string expected = ManifestText();
  if (text.size() < expected.size() && expected.compare(0, text.size(), text) == 0) {
    // Cut short while it was written: no rename has happened, the old set
    // stands and the temporary copies are not part of it.
    result = files.Remove(manifest);
    if (result != kDosOk && result != kDosFileNotFound) return result;
    return files.SyncFolder(folder);
  }
  if (text != expected) return kDosDiskReadError;  // not ours to act on
  for (const DatabaseFileNames& copy : kDatabaseFiles) {
    std::string temporary = folder + copy.temporary;
    if (!files.Exists(temporary)) continue;  // already renamed
    result = files.Rename(temporary, folder + copy.backup);
    if (result != kDosOk) return result;
  }
  result = files.SyncFolder(folder);
  if (result != kDosOk) return result;
  result = files.Remove(manifest);
  if (result != kDosOk && result != kDosFileNotFound) return result;
  return files.SyncFolder(folder);
}

namespace {

// Removes what a backup that failed before its renames left in folder: the
// temporary copies (and a manifest of its own), the removals committed.
void DropTemporaryCopies(FileSystem& files, const std::string& folder) {
  for (const DatabaseFileNames& copy : kDatabaseFiles) files.Remove(folder + copy.temporary);
  files.Remove(folder + kBackupManifestName);
  files.SyncFolder(folder);
}

void ShowBackupFailed(Station& station, int result) {
  if (result == kDosDiskWriteError) {
    station.platform.console.WriteLn("Backup failed. No room on " + station.config.backupPath.Str() +
                                     " for a new set beside the last one.");
  } else {
    station.platform.console.WriteLn("Backup failed.");
  }
}

}  // namespace

bool MakeBackup(Station& station) {
  Console& console = station.platform.console;
  console.WriteLn("Backup in progress...");
  CommitDatabaseFiles(station.engine, station.database);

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
  for (const DatabaseFileNames& copy : kDatabaseFiles) {
    result = CopyFile(station, copy.name, folder + copy.temporary);
    if (result != kDosOk) {
      ShowLine(station, "Error copying " + CountedString(copy.name) + " to " + station.config.backupPath +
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
