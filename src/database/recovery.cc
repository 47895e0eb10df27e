// Recovery after an unclean end: the clean-end marker and the start-up
// steps (recovery.h).
#include "database/recovery.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "database/database_files.h"
#include "database/database_station.h"
#include "database/recovery_internal.h"
#include "output/exit_codes.h"
#include "output/message_output.h"
#include "platform/files.h"

namespace quor {

using namespace recovery_internal;

// --- Clean-end marker ----------------------------------------------------

namespace {

// The marker's text; a note of journal lines lost takes its place, padded
// to the same length.
constexpr char kRunMarkerText[] = "QUOR/Data has the database open; removed at a clean shut-down.\r\n";
constexpr std::string_view kShortfallNote = "Journal lacks ";

}  // namespace

int MarkRunStarted(OutputStation& station) {
  std::unique_ptr<File> file;
  int rc = station.platform.files.Open(kRunMarkerName, OpenMode::kCreate, &file);
  if (rc != kDosOk) return rc;
  const std::string text = kRunMarkerText;
  rc = file->Append(text.data(), text.size());
  if (rc == kDosOk) rc = file->Sync();
  int closed = file->Close();
  if (rc == kDosOk) rc = closed;
  // Without its folder entry on the disk, a power cut would take the
  // marker and with it the check at the next start.
  return rc != kDosOk ? rc : station.platform.files.SyncFolder("");
}

void NoteJournalShortfall(FileSystem& files, int lines) {
  std::unique_ptr<File> file;
  if (files.Open(kRunMarkerName, OpenMode::kReadWrite, &file) != kDosOk) return;
  std::string note = std::string(kShortfallNote) + std::to_string(lines) + " lines held at a fatal error.";
  const size_t width = sizeof kRunMarkerText - 1 - 2;  // the marker's text, without its CR LF
  if (note.size() < width) note.append(width - note.size(), ' ');
  note += "\r\n";
  size_t put = 0;
  if (file->WriteAt(0, note.data(), note.size(), &put) == kDosOk) file->Sync();
  file->Close();
}

int JournalShortfallNoted(FileSystem& files) {
  std::vector<uint8_t> bytes;
  if (ReadWholeFile(files, kRunMarkerName, &bytes) != kDosOk) return 0;
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), std::min<size_t>(bytes.size(), 80));
  if (text.substr(0, kShortfallNote.size()) != kShortfallNote) return 0;
  int lines = 0;
  for (size_t i = kShortfallNote.size(); i < text.size() && text[i] >= '0' && text[i] <= '9' && lines < 1000000; ++i) {
    lines = lines * 10 + (text[i] - '0');
  }
  return lines;
}

std::string JournalShortfallText(int lines) {
  return lines == 1 ? std::string("1 acknowledged entry is not in the journal; it is in QUORDATA.DAT")
                    : std::to_string(lines) + " acknowledged entries are not in the journal; they are in QUORDATA.DAT";
}

void MarkRunEnded(OutputStation& station) {
  FileSystem& files = station.platform.files;
  if (files.Remove(kRunMarkerName) == kDosOk) files.SyncFolder("");
}

// --- Start-up ------------------------------------------------------------------

namespace {

// Serving on indexes known to be wrong, and a clean stop that would remove
// the marker, would make the damage permanent: the station stops, the
// marker stays, and the next start checks again.
[[noreturn]] void StopAfterFailedRepair(DatabaseStation& station, const RepairResult& repair) {
  Console& console = station.platform.console;
  console.WriteLn("Repair failed: " + repair.failure + ".");
  console.WriteLn("QUOR/Data stops; QUORDATA.RUN is kept, so the next start checks again.");
  console.WriteLn("Make room on the disk (the repair keeps .OLD copies of the files it");
  console.WriteLn("rewrites) or mend what is named above, then start QUOR/Data again.");
  station.platform.process.Exit(kExitRepairFailed);
  std::abort();  // Exit never returns
}

}  // namespace

void RecoverDatabase(DatabaseStation& station) {
  FileSystem& files = station.platform.files;
  station.recoveryLines.clear();
  if (!LastRunEndedCleanly(files)) {
    const int journalShortfall = JournalShortfallNoted(files);
    DatabaseCheck found = CheckDatabase(station.engine, files);
    RepairResult repair;
    if (!found.Sound() && found.Repairable())
      repair = RepairDatabase(station.engine, station.database, station.platform.files, found, true);
    const std::string summary = RecoverySummary(found, repair);
    station.platform.console.WriteLn(summary);
    station.recoveryLines.emplace_back(summary);
    if (repair.attempted && !repair.ok) StopAfterFailedRepair(station, repair);

    std::vector<uint8_t> journal;
    const std::string journalPath = DosPathToNative(station.config.journalName.View());
    if (ReadWholeFile(files, journalPath, &journal) != kDosOk) {
      station.recoveryLines.emplace_back("Journal " + station.config.journalName.Str() +
                                         " cannot be read; nothing to compare.");
    } else {
      std::vector<EntryRecord> records;
      ReadRecordsInUse(files, &records, nullptr);
      std::string_view text(reinterpret_cast<const char*>(journal.data()), journal.size());
      for (const std::string& line : ComparisonLines(CompareJournal(SplitLines(text), records))) {
        station.recoveryLines.emplace_back(line);
      }
    }
    if (journalShortfall > 0) station.recoveryLines.emplace_back(JournalShortfallText(journalShortfall));
  }
  MarkRunStarted(station);
}

void ShowRecoveryLines(DatabaseStation& station) {
  for (const CountedString& line : station.recoveryLines) ShowLine(station, line);
  station.recoveryLines.clear();
}

}  // namespace quor
