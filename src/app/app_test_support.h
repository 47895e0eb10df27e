// Shared pieces of the app tests: a station over the fake platform in a
// scratch folder, configuration files written from lines, and the screen
// read back as text.
#ifndef QUORDATA_APP_APP_TEST_SUPPORT_H_
#define QUORDATA_APP_APP_TEST_SUPPORT_H_

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "app/station.h"
#include "platform/console.h"
#include "platform/fake_clock.h"
#include "platform/fake_stop_signals.h"
#include "platform/linux_file_lock.h"
#include "platform/fake_printer.h"
#include "platform/fake_process.h"
#include "platform/fake_serial_line.h"
#include "platform/headless_backend.h"
#include "platform/linux_files.h"
#include "platform/platform.h"
#include "platform/scratch_dir.h"

namespace quor::testing_support {

// The screen rows as text, one string per row (trailing blanks removed).
using ScreenRows = std::vector<std::string>;

// A headless backend that can keep a copy of every screen it is shown.
class RecordingBackend : public HeadlessBackend {
 public:
  void Present(const ScreenGrid& grid, int cursorColumn, int cursorRow) override {
    HeadlessBackend::Present(grid, cursorColumn, cursorRow);
    if (!record) return;
    ScreenRows rows;
    for (const auto& row : grid) {
      std::string text;
      for (const Cell& cell : row) AppendUtf8(text, Cp437ToUnicode(cell.glyph));
      size_t end = text.find_last_not_of(' ');
      rows.push_back(end == std::string::npos ? std::string() : text.substr(0, end + 1));
    }
    if (frames.empty() || frames.back() != rows) frames.push_back(rows);
  }
  bool record = false;
  std::vector<ScreenRows> frames;  // distinct screens in the order shown
};

// The fake platform of the app tests (real files and their real locks: use
// it in a ScratchDir).
struct TestPlatform {
  RecordingBackend backend;
  Console console{backend};
  LinuxFileSystem files;
  FakeClock clock;
  FakePrinter printer;
  FakeSerialLine serial;
  FakeProcess process;
  LinuxFileLocks locks;
  FakeStopSignals stopSignals;
  Platform platform{console, files, clock, printer, serial, process, locks, stopSignals};
};

struct StationFixture {
  ScratchDir dir;
  TestPlatform fake;
  Station station{fake.platform};

  StationFixture() { fake.clock.SetLocal(2024, 3, 7, 9, 5); }

  // Runs body; the exit code it ended with, or -1 when it returned.
  int Run(const std::function<void()>& body) {
    try {
      body();
    } catch (const ProcessExit& e) {
      return e.code;
    }
    return -1;
  }

  // Every screen row, trailing blanks kept, joined without separators (a
  // line wrapped at column 80 reads as one text).
  std::string ScreenText() const {
    std::string all;
    for (int y = 1; y <= kScreenRows; ++y) all += fake.console.RowText(y);
    return all;
  }
  bool OnScreen(const std::string& text) const {
    return ScreenText().find(text) != std::string::npos;
  }
  // The non-empty screen rows in order, trailing blanks removed.
  std::vector<std::string> Rows() const {
    std::vector<std::string> rows;
    for (int y = 1; y <= kScreenRows; ++y) rows.push_back(fake.console.Row(y));
    return rows;
  }
};

// Lines joined with CR LF, the last one ended too.
inline std::string DosLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

// A complete configuration without a TNC; setting n (1-based) of the
// fifteen can be replaced through `settings`.
inline std::vector<std::string> NoTncSettings() {
  return {
      "A          ; start-up mode",
      "N          ; TNC",
      "Y          ; remote delete",
      "1          ; channels",
      "B:\\ ; backup path",
      ".\\ ; journal path",
      "10         ; backup interval",
      "1          ; journal interval",
      "1          ; comm port",
      "$3F8       ; UART base",
      "9600       ; baud rate",
      "100        ; TNC time-out",
      "I          ; interrupts",
      "1          ; printer",
      "/",
      "/",
  };
}

}  // namespace quor::testing_support

#endif  // QUORDATA_APP_APP_TEST_SUPPORT_H_
