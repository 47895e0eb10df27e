// The console grid: windows, wrapping, scrolling, control bytes,
// attributes, the CP437 mapping and the key queue.
#include "platform/console.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/fake_platform.h"
#include "platform/headless_backend.h"

namespace quor {
namespace {

class ConsoleTest : public ::testing::Test {
 protected:
  HeadlessBackend backend;
  Console console{backend};
};

// Each case writes into a 10 x 3 window at columns 11..20, rows 5..7 and
// checks those rows (as screen rows 5..7, trimmed) and the cursor.
struct GridCase {
  const char* name;
  std::string bytes;
  std::string row5, row6, row7;
  int x, y;  // cursor, window-relative
};

TEST_F(ConsoleTest, WindowWriteRules) {
  const std::string pad(10, ' ');
  const GridCase kCases[] = {
      {"plain text", "abc", pad + "abc", "", "", 4, 1},
      {"tenth column wraps at once", "0123456789", pad + "0123456789", "", "", 1, 2},
      {"wrap continues on next row", "0123456789ab", pad + "0123456789", pad + "ab", "", 3, 2},
      {"CR returns to column 1", "abc\rX", pad + "Xbc", "", "", 2, 1},
      {"LF keeps the column", "ab\ncd", pad + "ab", pad + "  cd", "", 5, 2},
      {"BS steps back, erases nothing", "abc\b\bX", pad + "aXc", "", "", 3, 1},
      {"BS stops at left edge", "a\b\b\b\bX", pad + "X", "", "", 2, 1},
      {"BS does not go back a row", "0123456789\bX", pad + "0123456789", pad + "X", "", 2, 2},
      {"scroll at bottom", "1\r\n2\r\n3\r\n4", pad + "2", pad + "3", pad + "4", 2, 3},
      {"wrap at last cell scrolls", "1\r\n2\r\n3456789012", pad + "2", pad + "3456789012", "", 1, 3},
      {"BEL is not shown", "a\ab", pad + "ab", "", "", 3, 1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    console.Window(1, 1, 80, 25);
    console.ClrScr();
    console.Window(11, 5, 20, 7);
    console.Write(c.bytes);
    EXPECT_EQ(console.Row(5), c.row5);
    EXPECT_EQ(console.Row(6), c.row6);
    EXPECT_EQ(console.Row(7), c.row7);
    EXPECT_EQ(console.WhereX(), c.x);
    EXPECT_EQ(console.WhereY(), c.y);
  }
}

TEST_F(ConsoleTest, ScrollingMovesOnlyTheWindow) {
  // Text on every row and on both sides of the window (the last row one
  // short, or writing its last cell would scroll the whole screen).
  for (int y = 1; y <= 25; ++y) {
    console.GotoXY(1, y);
    console.Write(std::string(y < 25 ? 80 : 79, static_cast<char>('A' + y - 1)));
  }
  console.Window(5, 10, 14, 12);
  console.GotoXY(1, 3);
  console.Write("\nnew");
  // Outside the window nothing moved.
  EXPECT_EQ(console.Row(9), std::string(80, 'I'));
  EXPECT_EQ(console.Row(13), std::string(80, 'M'));
  // Inside, rows moved up by one; the new bottom row is blank but for "new".
  EXPECT_EQ(console.Row(10), "JJJJ" + std::string(10, 'K') + std::string(66, 'J'));
  EXPECT_EQ(console.Row(11), "KKKK" + std::string(10, 'L') + std::string(66, 'K'));
  EXPECT_EQ(console.Row(12), "LLLLnew       " + std::string(66, 'L'));
  EXPECT_EQ(console.Row(25), std::string(79, 'Y'));
}

TEST_F(ConsoleTest, ClearingUsesWindowAndCurrentAttribute) {
  console.Write(std::string(80 * 3, 'x'));
  console.Window(3, 2, 8, 3);
  console.HighVideo();
  console.GotoXY(4, 1);
  console.ClrEol();
  EXPECT_EQ(console.Row(2), "xxxxx" + std::string(3, ' ') + std::string(72, 'x'));
  EXPECT_EQ(console.At(6, 2).attr, kAttrHigh);
  EXPECT_EQ(console.At(9, 2).attr, kAttrLow);
  EXPECT_EQ(console.WhereX(), 4);  // ClrEol leaves the cursor
  console.GotoXY(3, 2);
  console.ClrScr();
  EXPECT_EQ(console.Row(1), std::string(80, 'x'));
  EXPECT_EQ(console.Row(2), "xx      " + std::string(72, 'x'));
  EXPECT_EQ(console.Row(3), "xx      " + std::string(72, 'x'));
  EXPECT_EQ(console.WhereX(), 1);
  EXPECT_EQ(console.WhereY(), 1);
}

TEST_F(ConsoleTest, GotoOutsideWindowAndBadWindowAreIgnored) {
  console.Window(10, 10, 19, 14);
  console.GotoXY(3, 2);
  console.GotoXY(11, 1);
  console.GotoXY(1, 6);
  console.GotoXY(0, 1);
  EXPECT_EQ(console.WhereX(), 3);
  EXPECT_EQ(console.WhereY(), 2);
  console.Window(0, 1, 80, 25);
  console.Window(1, 1, 81, 25);
  console.Window(5, 6, 4, 25);
  console.Window(1, 1, 80, 26);
  EXPECT_EQ(console.WindowLeft(), 10);
  EXPECT_EQ(console.WindowBottom(), 14);
  EXPECT_EQ(console.WhereX(), 3);
}

TEST_F(ConsoleTest, VideoAttributes) {
  Console bright(backend, 0x1E);  // yellow on blue at start-up
  EXPECT_EQ(bright.TextAttr(), 0x1E);
  bright.LowVideo();
  EXPECT_EQ(bright.TextAttr(), 0x16);
  bright.Write("a");
  bright.HighVideo();
  bright.Write("b");
  bright.NormVideo();
  bright.Write("c");
  EXPECT_EQ(bright.At(1, 1).attr, 0x16);
  EXPECT_EQ(bright.At(2, 1).attr, 0x1E);
  EXPECT_EQ(bright.At(3, 1).attr, 0x1E);
  EXPECT_EQ(console.TextAttr(), kAttrLow);
}

TEST_F(ConsoleTest, BellRingsOnWriteAndTone) {
  console.Write("\a\a");
  console.Tone(800, 100);
  EXPECT_EQ(backend.bells, 3);
  EXPECT_EQ(console.Row(1), "");
}

TEST(Cp437Test, EveryByteIsAPrintableGlyph) {
  HeadlessBackend backend;
  Console console(backend);
  for (int b = 0; b < 256; ++b) {
    SCOPED_TRACE(b);
    const char32_t u = Cp437ToUnicode(static_cast<uint8_t>(b));
    EXPECT_GE(u, 0x20u);
    EXPECT_NE(u, 0x7Fu);
    EXPECT_FALSE(u >= 0x80 && u < 0xA0) << "C1 control";
  }
  // Bytes from the air, controls and ESC included, come back as glyphs.
  console.Write(std::string("\x1B[2J\x01\x7F\x9B", 7));
  const std::string row = console.Row(1);
  for (char c : row) EXPECT_FALSE(static_cast<uint8_t>(c) < 0x20 || c == 0x7F);
  EXPECT_EQ(row, "\u2190[2J\u263A\u2302\u00A2");
}

TEST(Cp437Test, BoxAndSymbolGlyphs) {
  struct Case {
    uint8_t glyph;
    char32_t code;
  };
  const Case kCases[] = {{0xC4, 0x2500}, {0xFE, 0x25A0}, {0x10, 0x25BA}, {0xC9, 0x2554},
                         {0xBB, 0x2557}, {0xC8, 0x255A}, {0xBC, 0x255D}, {0xCD, 0x2550},
                         {0xBA, 0x2551}, {0xB3, 0x2502}, {'A', 'A'}, {0xE1, 0x00DF}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(static_cast<int>(c.glyph));
    EXPECT_EQ(Cp437ToUnicode(c.glyph), c.code);
  }
  std::string utf8;
  AppendUtf8(utf8, 0x2500);
  AppendUtf8(utf8, 0xE9);
  AppendUtf8(utf8, 'z');
  EXPECT_EQ(utf8, "\xE2\x94\x80\xC3\xA9z");
}

TEST_F(ConsoleTest, KeysInOrderAndIdleWait) {
  backend.PushKeys("ab");
  backend.PushExtended(kScanF1);
  EXPECT_TRUE(console.KeyPressed());
  EXPECT_EQ(console.ReadKey(), 'a');
  EXPECT_EQ(console.ReadKey(), 'b');
  EXPECT_EQ(console.ReadKey(), 0);
  EXPECT_EQ(console.ReadKey(), kScanF1);
  EXPECT_FALSE(console.KeyPressed());
  EXPECT_EQ(backend.waitedMs, 5);  // the default idle wait
  console.SetKeyWait(0);
  EXPECT_FALSE(console.KeyPressed());
  EXPECT_EQ(backend.waitedMs, 5);
  EXPECT_THROW(console.ReadKey(), HeadlessKeysExhausted);
  backend.onStarved = [&] { backend.PushKeys("z"); };
  EXPECT_EQ(console.ReadKey(), 'z');
}

TEST_F(ConsoleTest, KeyTestShowsPendingOutput) {
  console.Write("ab");
  const int before = backend.presents;
  console.KeyPressed();
  EXPECT_EQ(backend.presents, before + 1);
  EXPECT_EQ(backend.cursorColumn, 3);
  console.KeyPressed();  // nothing changed: nothing pushed again
  EXPECT_EQ(backend.presents, before + 1);
}

TEST(FakePlatformTest, BundlesTheFakes) {
  FakePlatform fake;
  fake.backend.PushKeys("q");
  EXPECT_EQ(fake.platform.console.ReadKey(), 'q');
  fake.platform.clock.SleepMs(250);
  EXPECT_EQ(fake.clock.sleptMs, 250);
  EXPECT_EQ(fake.platform.printer.PrintChar(0, 'x'), 0);
  EXPECT_EQ(fake.printer.printed, "x");
  EXPECT_THROW(fake.platform.process.Exit(4), ProcessExit);
  EXPECT_EQ(fake.process.lastCode, 4);
}

}  // namespace
}  // namespace quor
