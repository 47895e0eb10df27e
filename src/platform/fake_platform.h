// The test platform: headless console, real files (use it inside a
// ScratchDir), fake clock, printer, serial line, process, file locks and
// stop signals, bundled as a Platform for a Station.
#ifndef QUORDATA_PLATFORM_FAKE_PLATFORM_H_
#define QUORDATA_PLATFORM_FAKE_PLATFORM_H_

#include "platform/console.h"
#include "platform/fake_clock.h"
#include "platform/fake_file_lock.h"
#include "platform/fake_printer.h"
#include "platform/fake_process.h"
#include "platform/fake_serial_line.h"
#include "platform/fake_stop_signals.h"
#include "platform/headless_backend.h"
#include "platform/linux_files.h"
#include "platform/platform.h"

namespace quor {

struct FakePlatform {
  HeadlessBackend backend;
  Console console{backend};
  LinuxFileSystem files;
  FakeClock clock;
  FakePrinter printer;
  FakeSerialLine serial;
  FakeProcess process;
  FakeFileLocks locks;
  FakeStopSignals stopSignals;
  Platform platform{console, files, clock, printer, serial, process, locks, stopSignals};
};

}  // namespace quor

#endif  // QUORDATA_PLATFORM_FAKE_PLATFORM_H_
