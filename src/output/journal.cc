// The journal: collecting data lines and writing them in batches, the
// marker lines; and the backup copies of the five database files.
#include "output/journal.h"

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include "app/station.h"
#include "database/reports.h"
#include "engine/data_file.h"
#include "engine/index_file.h"
#include "output/backup_set.h"
#include "output/message_output.h"
#include "platform/files.h"
#include "util/text.h"

namespace quor {

namespace {

constexpr int kJournalTable = 25;
constexpr size_t kCopyBlock = 25600;
constexpr size_t kCopyNameLength = 80;

std::string JournalPath(const Station& station) { return DosPathToNative(station.config.journalName.View()); }

// Lines as one block with CR LF ends, appended and committed in one open.
int AppendJournalLines(Station& station, const std::vector<CountedString>& lines) {
  std::string bytes;
  for (const CountedString& line : lines) {
    bytes.append(line.View());
    bytes.append("\r\n");
  }
  std::unique_ptr<File> file;
  int result = station.platform.files.Open(JournalPath(station), OpenMode::kAppend, &file);
  if (result != kDosOk) return result;
  result = file->Append(bytes.data(), bytes.size());
  if (result == kDosOk) result = file->Sync();
  int closed = file->Close();
  return result != kDosOk ? result : closed;
}

std::vector<CountedString> HeldLines(const Station& station) {
  int stored = std::clamp<int>(station.journalCount, 0, kJournalTable);
  std::vector<CountedString> lines(station.commandTable.begin(), station.commandTable.begin() + stored);
  lines.insert(lines.end(), station.journalOverflow.begin(), station.journalOverflow.end());
  return lines;
}

void SetHeldCount(Station& station, size_t held) {
  station.journalCount = static_cast<int16_t>(std::min<size_t>(held, 32767));
}

}  // namespace

CountedString JournalStartLine(Station& station, bool restart) {
  return CountedString(restart ? "; QUOR/Data restarted at " : "; QUOR/Data started at ") + TimeText(station) +
         " on " + DayText(station);
}

int JournalAppendLine(Station& station, const CountedString& line) {
  return AppendJournalLines(station, {line});
}

void JournalAdd(Station& station, const CountedString& line) {
  if (station.journalCount >= kJournalTable) {
    station.platform.console.WriteLn("More than 25 journal entries collected - reduce journal interval");
    JournalFlush(station);
  }
  if (station.journalCount < kJournalTable) {
    station.commandTable[static_cast<size_t>(std::max<int>(station.journalCount, 0))] = line;
    SetHeldCount(station, static_cast<size_t>(std::max<int>(station.journalCount, 0)) + 1);
  } else {
    station.journalOverflow.push_back(line);
    SetHeldCount(station, kJournalTable + station.journalOverflow.size());
  }
}

bool JournalFlush(Station& station) {
  std::vector<CountedString> lines = HeldLines(station);
  if (lines.empty()) {
    station.journalCount = 0;
    return true;
  }
  int result = AppendJournalLines(station, lines);
  if (result == kDosOk) {
    if (station.journalError != 0) {
      ShowLine(station, "Journal file " + station.config.journalName + " written again.");
    }
    station.journalError = 0;
    station.journalCount = 0;
    station.journalOverflow.clear();
    return true;
  }
  // A run of failures with the same cause is shown once; shut-down always says.
  if (result != station.journalError || station.shutdownReq || station.shuttingDown) {
    ShowLine(station, "Error writing journal file " + station.config.journalName + " " +
                          IOErrorText(static_cast<int16_t>(result)));
    ShowLine(station, IntToText(static_cast<int64_t>(lines.size())) +
                          (station.shutdownReq || station.shuttingDown ? " journal lines could not be written."
                                               : " journal lines kept for the next write."));
  }
  station.journalError = result;
  return false;
}

int CopyFile(Station& station, const std::string& sourceName, const std::string& targetName) {
  std::string source = sourceName.substr(0, kCopyNameLength);
  std::string target = targetName.substr(0, kCopyNameLength);
  FileSystem& files = station.platform.files;
  std::unique_ptr<File> in;
  std::unique_ptr<File> out;
  int result = files.Open(source, OpenMode::kRead, &in);
  if (result != kDosOk) return result;
  result = files.Open(target, OpenMode::kCreate, &out);
  if (result != kDosOk) {
    in->Close();
    return result;
  }
  std::vector<uint8_t> block(kCopyBlock);
  int64_t offset = 0;
  while (result == kDosOk) {
    size_t got = 0;
    result = in->ReadAt(offset, block.data(), block.size(), &got);
    if (result != kDosOk || got == 0) break;
    size_t put = 0;
    result = out->WriteAt(offset, block.data(), got, &put);
    if (result == kDosOk && put != got) result = kDosDiskWriteError;
    offset += static_cast<int64_t>(got);
  }
  if (result == kDosOk) result = out->Sync();
  int closed = out->Close();
  if (result == kDosOk) result = closed;
  in->Close();
  return result;
}

namespace {

// Removes what a backup that failed before its renames left in folder: the
// temporary copies (and a manifest of its own), the removals committed.
void DropTemporaryCopies(FileSystem& files, const std::string& folder) {
  for (const BackupCopy& copy : kBackupCopies) files.Remove(folder + copy.temporary);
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
