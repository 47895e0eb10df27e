// Test fixture of this folder: a station over the fake platform in a
// scratch folder, with a scripted TNC on its serial line. Every ShowLine
// is captured through the printer copy (printing on), so tests read the
// event lines in order.
#ifndef QUORDATA_TNC_TNC_FIXTURE_H_
#define QUORDATA_TNC_TNC_FIXTURE_H_

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/station.h"
#include "platform/fake_platform.h"
#include "platform/scratch_dir.h"
#include "tnc/scripted_tnc.h"
#include "tnc/status_screen.h"

namespace quor {

class TncFixture : public ::testing::Test {
 protected:
  TncFixture() {
    fake.clock.SetLocal(2024, 5, 17, 14, 5);
    station.config.tncTimeout = 2;  // two wait cycles per awaited byte
    station.config.lptPort = 0;
    station.config.maxChans = 3;
    station.channels.maxChans = 3;
    station.channels.nChans = 3;
    station.channels.stationCall = "N0QUOR";
    station.printerOn = true;
    tnc.hostMode = true;
    ShowScreen(station);
    station.screenReady = true;
  }

  // Every ShowLine so far, one entry per line.
  std::vector<std::string> Shown() const {
    std::vector<std::string> lines;
    const std::string& all = fake.printer.printed;
    size_t start = 0;
    for (size_t end; (end = all.find("\r\n", start)) != std::string::npos; start = end + 2) {
      lines.push_back(all.substr(start, end - start));
    }
    return lines;
  }
  int CountShown(const std::string& line) const {
    auto lines = Shown();
    return static_cast<int>(std::count(lines.begin(), lines.end(), line));
  }
  bool WasShown(const std::string& line) const { return CountShown(line) > 0; }
  void ForgetShown() { fake.printer.printed.clear(); }

  // Screen row y from column x on, trailing blanks left off.
  std::string RowFrom(int y, int x) const {
    std::string text;
    for (int col = x; col <= kScreenColumns; ++col) text.push_back(char(fake.console.At(col, y).glyph));
    return text.substr(0, text.find_last_not_of(' ') + 1);
  }

  ScratchDir dir;
  FakePlatform fake;
  Station station{fake.platform};
  ScriptedTnc tnc{fake.serial};
};

}  // namespace quor

#endif  // QUORDATA_TNC_TNC_FIXTURE_H_
