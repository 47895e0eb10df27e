// The sync loop (sync_loop.h).
#include "platform/files.h"
#include "sync/sync_loop.h"

#include <syslog.h>
#include <sys/stat.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <thread>

#include "database/database_files.h"
#include "platform/linux_files.h"
#include "sync/mirror_writer.h"
#include "sync/pg_link.h"
#include "sync/station_scan.h"

namespace quor {
namespace {

using Clock = std::chrono::steady_clock;

struct FileMark {
  bool found = false;
  int64_t size = 0;
  int64_t changedNs = 0;
  uint64_t inode = 0;
  bool operator==(const FileMark&) const = default;
};

FileMark MarkOf(const std::string& path) {
  FileMark mark;
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return mark;
  mark.found = true;
  mark.size = st.st_size;
  mark.changedNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
  mark.inode = st.st_ino;
  return mark;
}

// Sleeps ms, waking early when stop is set.
void Pause(int ms, const std::atomic<bool>& stop) {
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  while (!stop && Clock::now() < end) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min<int64_t>(left, 50)));
  }
}

std::string DataFilePath(const std::string& folder) {
  if (folder.empty() || folder == ".") return kDatabaseFileName;
  return folder + (folder.back() == '/' ? "" : "/") + kDatabaseFileName;
}

}  // namespace

int RetryPauseMs(int attempt, int maxPauseMs) {
  int64_t pause = 500;
  for (int i = 1; i < attempt && pause < maxPauseMs; ++i) pause *= 2;
  return static_cast<int>(std::min<int64_t>(pause, maxPauseMs));
}

std::string SyncConninfo(const SyncOptions& options) {
  std::string conninfo = options.conninfo;
  if (!options.passwordFile.empty()) {
    std::string quoted = "'";
    for (char c : options.passwordFile) {
      if (c == '\'' || c == '\\') quoted += '\\';
      quoted += c;
    }
    quoted += "'";
    if (conninfo.rfind("postgres://", 0) == 0 || conninfo.rfind("postgresql://", 0) == 0) {
      std::string escaped;
      for (unsigned char c : options.passwordFile) {
        const bool plain = std::isalnum(c) || c == '/' || c == '.' || c == '-' || c == '_';
        char hex[4];
        std::snprintf(hex, sizeof hex, "%%%02X", c);
        escaped += plain ? std::string(1, static_cast<char>(c)) : std::string(hex);
      }
      return conninfo + (conninfo.find('?') == std::string::npos ? "?" : "&") + "passfile=" + escaped;
    }
    conninfo += " passfile=" + quoted;
  }
  return conninfo;
}

int RunSync(const SyncOptions& options, const std::atomic<bool>& stop, const SyncLogger& log) {
  LinuxFileSystem files;
  PgLink link;
  MirrorWriter writer(link, options.station);
  StationScan scan;
  const std::string dataFile = DataFilePath(options.folder);
  const std::string conninfo = SyncConninfo(options);
  bool ready = false;     // connected and the mirror read back
  int attempts = 0;       // failed tries since the link was last up
  bool lostTold = false;
  FileMark seen;
  auto lastScan = Clock::now() - std::chrono::hours(1);
  bool missingTold = false;
  while (!stop) {
    if (!ready) {
      std::string error;
      if (!link.Connected() && !link.Connect(conninfo, &error)) {
        ++attempts;
        const int pause = RetryPauseMs(attempts, options.maxPauseMs);
        if (!lostTold || pause < options.maxPauseMs || attempts % 20 == 0) {
          log(LOG_WARNING, "cannot reach the centre's server (" + error + "); trying again in " +
                               std::to_string(pause / 1000.0).substr(0, 4) + " s");
        }
        lostTold = true;
        Pause(pause, stop);
        continue;
      }
      std::vector<uint64_t> known;
      if (!writer.Load(&known, &error)) {
        if (writer.refused()) {
          log(LOG_ERR, error);
          return 1;
        }
        ++attempts;
        log(LOG_WARNING, "reading the mirror back failed (" + error + ")");
        link.Close();
        Pause(RetryPauseMs(attempts, options.maxPauseMs), stop);
        continue;
      }
      scan.SetKnown(std::move(known));
      ready = true;
      seen = FileMark();  // scan at once
      log(LOG_NOTICE, std::string(lostTold ? "the centre's server is back" : "connected to the centre's server") +
                          " at " + link.ServerName() + "; station " + options.station + " has " +
                          std::to_string(writer.batches()) + " batches there");
      attempts = 0;
      lostTold = false;
    }
    const FileMark mark = MarkOf(dataFile);
    const bool due = Clock::now() - lastScan > std::chrono::seconds(options.fullScanSeconds);
    if (!mark.found) {
      if (!missingTold) log(LOG_WARNING, "no data file " + dataFile + " yet");
      missingTold = true;
      Pause(options.pollMs, stop);
      continue;
    }
    missingTold = false;
    if (mark == seen && !due) {
      Pause(options.pollMs, stop);
      continue;
    }
    lastScan = Clock::now();
    ScanOutcome outcome = scan.Scan(files, dataFile, options.batchSize,
                                    [&](const std::vector<RecordChange>& batch, int32_t inUse) {
                                      return writer.Apply(batch, inUse);
                                    });
    if (outcome.dosError != 0) {
      log(LOG_WARNING, "reading " + dataFile + " failed (" + DosErrorNote(outcome.dosError) + ")");
      Pause(options.pollMs, stop);
      continue;
    }
    if (!outcome.complete) {
      log(LOG_WARNING, "a batch was not applied (" + writer.error() + "); the mirror is read back");
      ready = false;
      if (!link.Connected()) link.Close();
      ++attempts;
      Pause(RetryPauseMs(attempts, options.maxPauseMs), stop);
      continue;
    }
    // Unsettled records (a write crossed every read) are taken next poll.
    seen = outcome.unsettled == 0 ? mark : FileMark();
    Pause(options.pollMs, stop);
  }
  return 0;
}

}  // namespace quor
