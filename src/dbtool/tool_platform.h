// The platform the database tool runs the engine on: real files and clock,
// a headless console (the engine's error box is drawn where nobody sees it,
// and its wait for a key is answered at once), no printer, no serial line,
// and a process whose Exit tells on stderr what stopped the engine.
#ifndef QUORDATA_DBTOOL_TOOL_PLATFORM_H_
#define QUORDATA_DBTOOL_TOOL_PLATFORM_H_

#include <cstdint>
#include <string>

#include "platform/console.h"
#include "platform/headless_backend.h"
#include "platform/linux_clock.h"
#include "platform/linux_file_lock.h"
#include "platform/linux_files.h"
#include "platform/linux_stop_signals.h"
#include "platform/platform.h"
#include "platform/printer.h"
#include "platform/process.h"
#include "platform/serial_line.h"

namespace quor {

class Engine;

// Exit codes of quordb (also in its --help).
enum ToolExit : int {
  kToolOk = 0,
  kToolProblems = 1,     // check found problems, replay skipped lines, rebuild left problems
  kToolUsage = 2,
  kToolLocked = 3,       // a running station holds the database
  kToolFileError = 4,    // folder, database or journal missing or unusable
  kToolRefused = 5,      // replay into an existing database without --force
  kToolEngineFatal = 6,  // the record engine stopped (details in ENGINE.ERR)
};

class NullPrinter : public Printer {
 public:
  uint8_t PrintChar(int, uint8_t) override { return 0; }
};

class NullSerialLine : public SerialLine {
 public:
  bool Open(const std::string&, int, char, int, int) override { return false; }
  bool PutByte(uint8_t) override { return false; }
  int GetByte(int) override { return -1; }
  void DiscardInput() override {}
};

class ToolProcess : public Process {
 public:
  // The engine whose status Exit reports; may be unset.
  void Watch(const Engine* engine) { engine_ = engine; }
  [[noreturn]] void Exit(int code) override;

 private:
  const Engine* engine_ = nullptr;
};

struct ToolPlatform {
  ToolPlatform();
  HeadlessBackend backend;
  Console console{backend};
  LinuxFileSystem files;
  LinuxClock clock;
  NullPrinter printer;
  NullSerialLine serial;
  ToolProcess process;
  LinuxFileLocks locks;
  LinuxStopSignals stopSignals;  // never watched: quordb ends on a signal at once
  Platform platform{console, files, clock, printer, serial, process, locks, stopSignals};
};

}  // namespace quor

#endif  // QUORDATA_DBTOOL_TOOL_PLATFORM_H_
