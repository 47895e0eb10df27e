// The engine's fatal error box on the console.
#include "engine/error_box.h"

#include <cstdint>
#include <string>

#include "platform/console.h"

namespace quor {
namespace {

// Draws the framed box on rows 18..23, columns 5..75, and its two lines.
void ShowErrorBox(Console& console, const std::string& statusLine, const std::string& line) {
  constexpr int kLeft = 5, kTop = 18, kRight = 75, kBottom = 23;
  constexpr uint8_t kWhiteOnBlack = 0x0F;
  console.SetTextAttr(kWhiteOnBlack);
  console.Window(kLeft, kTop, kRight, kBottom);
  console.ClrScr();
  // The frame is drawn in whole-screen coordinates: writing a window's last
  // cell would scroll it.
  console.Window(1, 1, kScreenColumns, kScreenRows);
  const int width = kRight - kLeft + 1;
  std::string horizontal(static_cast<size_t>(width - 2), static_cast<char>(205));
  console.GotoXY(kLeft, kTop);
  console.Write(std::string(1, static_cast<char>(201)) + horizontal + static_cast<char>(187));
  for (int y = kTop + 1; y < kBottom; ++y) {
    console.GotoXY(kLeft, y);
    console.Write(std::string(1, static_cast<char>(186)));
    console.GotoXY(kRight, y);
    console.Write(std::string(1, static_cast<char>(186)));
  }
  console.GotoXY(kLeft, kBottom);
  console.Write(std::string(1, static_cast<char>(200)) + horizontal + static_cast<char>(188));
  const std::string title = " Record Engine Error ";
  console.GotoXY(kLeft + (width - static_cast<int>(title.size())) / 2, kTop);
  console.Write(title);
  // The inner area starts at column 7, row 19.
  console.Window(kLeft + 2, kTop + 1, kRight - 2, kBottom - 1);
  console.GotoXY(2, 2);
  console.Write(statusLine);
  console.GotoXY(33 - static_cast<int>(line.size()) / 2, 4);
  console.Write(line);
  console.Refresh();
}

}  // namespace

void ConsoleErrorBox::Alarm() { console_.Tone(220, 200); }

void ConsoleErrorBox::Show(const std::string& statusLine, const std::string& line) {
  ShowErrorBox(console_, statusLine, line);
  console_.ReadKey();
  console_.Window(1, 1, kScreenColumns, kScreenRows);
  console_.GotoXY(1, 24);
  console_.LowVideo();
  console_.ClrEol();
  console_.Refresh();
}

}  // namespace quor
