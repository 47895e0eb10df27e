// The layer below the station: console, files, clock, printer, serial line
// and process, as one bundle of references. LinuxPlatform (linux_platform.*)
// owns the real ones; FakePlatform (fake_platform.*) the test fakes.
#ifndef QUORDATA_PLATFORM_PLATFORM_H_
#define QUORDATA_PLATFORM_PLATFORM_H_

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/printer.h"
#include "platform/process.h"
#include "platform/serial_line.h"

namespace quor {

struct Platform {
  Console& console;
  FileSystem& files;
  Clock& clock;
  Printer& printer;
  SerialLine& serial;
  Process& process;
};

}  // namespace quor

#endif  // QUORDATA_PLATFORM_PLATFORM_H_
