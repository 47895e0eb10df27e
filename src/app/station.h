// The station: every piece of run-time state in one object, passed by
// reference to the routines of every subsystem. There are no mutable
// globals, so a test builds a fresh station in a few lines (a
// FakePlatform and a Station over it) and throws it away.
//
// State is grouped by the subsystem that owns it; each group keeps the
// documented names. Start values are those of the station's start-up.
#ifndef QUORDATA_APP_STATION_H_
#define QUORDATA_APP_STATION_H_

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "app/config.h"
#include "database/database.h"
#include "engine/engine.h"
#include "output/station_status.h"
#include "output/reply_sink.h"
#include "platform/platform.h"
#include "tnc/channel_table.h"
#include "tnc/tnc_state.h"
#include "tnc/screen_state.h"
#include "util/counted_string.h"

namespace quor {

// Exit codes of the program (also listed in the README).
enum ExitCode : int {
  kExitNormal = 0,
  kExitPrematureEof = 2,
  kExitOutOfSequence = 3,
  kExitBadCommPort = 4,
  kExitBadBackupPath = 5,
  kExitBadJournalPath = 6,
  kExitRS232InitFailed = 8,
  kExitNoNewFiles = 10,
  kExitNoConfiguration = 12,
  kExitBadNumberLine = 13,
  kExitBadChannelsLine = 14,
  kExitTooManyTncCommands = 15,
  kExitJournalFailed = 16,
  kExitDatabaseLocked = 17,
  kExitJournalLinesLost = 18,
  kExitDatabaseUnusable = 19,
  kExitEngineFatal = 20,
  kExitNoTerminal = 22,
  kExitRepairFailed = 23,
};

struct Station {
  explicit Station(Platform& platformIn);
  Station(const Station&) = delete;
  Station& operator=(const Station&) = delete;

  Platform& platform;
  // Where the answers of the database and the commands go (output/reply_sink.h):
  // the users on the channels and the console (tnc/channels.h) unless replaced.
  std::unique_ptr<ReplySink> replies;

  // --- Configuration (app/config.h) ---------------------------------------
  Config config;

  // --- Operator toggles and console state (app) ---------------------------
  bool debugOn = false;
  bool printerOn = false;
  bool pollOn = true;
  bool shutdownReq = false;
  bool screenReady = false;
  bool recoveryBackupArmed = false;
  CountedString cmdLine;
  int16_t curChan = 1;
  // Keys read by the break check while looking for Ctrl-C, served first.
  std::deque<uint8_t> keyAhead;
  bool shuttingDown = false;  // the shut-down steps have begun
  FileLock databaseLock;  // on kDatabaseLockName, held from before the database opens

  // --- Output: clock offset and the shared 25-line table (output) ---------
  // Seconds added to the host clock: SetSystemDate/SetSystemTime move it.
  int64_t clockOffsetSeconds = 0;
  // First the configured TNC commands (tncCmds, config.tncCmdCount of them),
  // later the collected journal lines (journalBuf, journalCount of them).
  std::array<CountedString, 25> commandTable;
  int16_t journalCount = 0;
  int16_t backupCount = 0;
  // Journal lines beyond the 25 of journalBuf, held only while the journal
  // file cannot be written; written after them at the next flush.
  std::vector<CountedString> journalOverflow;
  // DOS error of the last journal write when it failed, 0 after a good one;
  // a run of failures with the same error is shown once.
  int journalError = 0;
  // Where a journal write that failed began in the file, -1 when the last
  // write went through: the next write starts there again with the same
  // lines first, so that a partial write is completed, never repeated.
  int64_t journalResumeAt = -1;

  // --- TNC link and channels (tnc) ----------------------------------------
  ChannelTable channels;
  TncState tnc;
  ScreenState screen;

  // --- Database (database) and engine (engine) ----------------------------
  Engine engine;
  Database database;
  // The idle write-back (app/main_loop.h): the engine's changeCount as last
  // written back and as last seen, and when it was seen to change.
  uint64_t changesWritten = 0;
  uint64_t changesSeen = 0;
  int64_t changesSeenAtMs = 0;
  // Lines of the database check after an unclean end, kept from the
  // database opening until the status screen shows them (database/recovery.h).
  std::vector<CountedString> recoveryLines;
  // What the status file QUORDATA.STA tells readers outside the station.
  StationStatusFile statusFile;
};

}  // namespace quor

#endif  // QUORDATA_APP_STATION_H_
