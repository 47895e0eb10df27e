// Text helpers and the 255-character rule.
#include "util/text.h"

#include <gtest/gtest.h>

#include <string>

namespace quor {
namespace {

TEST(CountedStringTest, EveryGrowingOperationCutsAt255) {
  std::string long_text(300, 'x');
  CountedString s(long_text);
  EXPECT_EQ(s.Length(), 255);
  CountedString t(std::string(250, 'a'));
  t += "bcdefgh";
  EXPECT_EQ(t.Length(), 255);
  EXPECT_EQ(t[254], 'f');
  t.Append('z');
  EXPECT_EQ(t.Length(), 255);
  EXPECT_EQ(t[254], 'f');
  CountedString u(std::string(254, 'a'));
  u.Insert(0, "XYZ");
  EXPECT_EQ(u.Length(), 255);
  EXPECT_EQ(u.Substr(0, 3), "XYZ");
  EXPECT_EQ((CountedString(std::string(200, 'a')) + std::string(100, 'b')).Length(), 255);
}

TEST(CountedStringTest, CompareIsUnsignedAndPrefixFirst) {
  EXPECT_LT(Compare("AB", "ABC"), 0);
  EXPECT_GT(Compare("B", "ABC"), 0);
  EXPECT_EQ(Compare("AB", "AB"), 0);
  EXPECT_LT(Compare("A", std::string_view("\xC4", 1)), 0);  // 0xC4 orders after 'A'
}

TEST(CountedStringTest, EraseSubstrFindStayInRange) {
  CountedString s("HELLO WORLD");
  s.Erase(5, 100);
  EXPECT_EQ(s, "HELLO");
  s.Erase(-1, 2);
  s.Erase(10, 2);
  EXPECT_EQ(s, "HELLO");
  EXPECT_EQ(s.Substr(3), "LO");
  EXPECT_EQ(s.Substr(9), "");
  EXPECT_EQ(s.Find('L'), 2);
  EXPECT_EQ(s.Find('L', 3), 3);
  EXPECT_EQ(s.Find('Z'), -1);
}

TEST(TextTest, Trims) {
  struct Case {
    std::string in, right, left, nocrlf;
  };
  const Case kCases[] = {
      {"  a b  ", "  a b", "a b  ", "  a b  "},
      {"", "", "", ""},
      {"   ", "", "", "   "},
      {"a\r\nb\r", "a\r\nb\r", "a\r\nb\r", "ab"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.in);
    CountedString r(c.in), l(c.in), n(c.in);
    TrimRight(r);
    TrimLeft(l);
    StripCRLF(n);
    EXPECT_EQ(r, c.right);
    EXPECT_EQ(l, c.left);
    EXPECT_EQ(n, c.nocrlf);
  }
  CountedString z(std::string("ab\0\0", 4));
  TrimNuls(z);
  EXPECT_EQ(z, "ab");
}

TEST(TextTest, UpcaseTouchesOnlyLetters) {
  CountedString s("abc xyz 123 \x82\xE1{}");
  upcase(s);
  EXPECT_EQ(s, "ABC XYZ 123 \x82\xE1{}");
}

TEST(TextTest, IntToText) {
  EXPECT_EQ(IntToText(0), "0");
  EXPECT_EQ(IntToText(-42), "-42");
  EXPECT_EQ(IntToText(1000000), "1000000");
}

TEST(TextTest, TextToInt) {
  struct Case {
    std::string in;
    int value;
  };
  const Case kCases[] = {
      {"12", 12},     {"  12  ", 12}, {"+7", 7},        {"-0", 0},    {"-5", -1},
      {"32767", 32767}, {"32768", -1}, {"$7FFF", 32767}, {"$ff", 255}, {"$", -1},
      {"", -1},       {"12a", -1},    {"1 2", -1},      {"$G", -1},   {"99999999999", -1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(TextToInt(CountedString(c.in)), c.value);
  }
}

TEST(TextTest, NextWord) {
  CountedString s("ESC   S 3");
  EXPECT_EQ(NextWord(s), "ESC");
  EXPECT_EQ(s, "S 3");
  EXPECT_EQ(NextWord(s), "S");
  EXPECT_EQ(NextWord(s), "3");
  EXPECT_EQ(s, "");
  CountedString lead(" X");
  EXPECT_EQ(NextWord(lead), "");
  EXPECT_EQ(lead, "X");
}

TEST(TextTest, MaskControlBytesKeepsEverythingButControls) {
  std::string all;
  for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
  CountedString masked = MaskControlBytes(CountedString(std::string_view(all).substr(0, 255)));
  ASSERT_EQ(masked.Length(), 255);
  for (int c = 0; c < 255; ++c) {
    SCOPED_TRACE(c);
    char expected = (c < 0x20 || c == 0x7F) ? '?' : static_cast<char>(c);
    EXPECT_EQ(masked[c], expected);
  }
  EXPECT_EQ(MaskControlBytes(CountedString("\x1b]0;pwned\x07")), "?]0;pwned?");
}

}  // namespace
}  // namespace quor
