// Text helpers on counted strings.
#include "util/text.h"

#include <string>

namespace quor {

void TrimRight(CountedString& text) {
  int n = text.Length();
  while (n > 0 && text[n - 1] == ' ') --n;
  text.Truncate(n);
}

void TrimLeft(CountedString& text) {
  int n = 0;
  while (n < text.Length() && text[n] == ' ') ++n;
  text.Erase(0, n);
}

void StripCRLF(CountedString& text) {
  CountedString kept;
  for (char c : text.View()) {
    if (c != '\r' && c != '\n') kept.Append(c);
  }
  text = kept;
}

void TrimNuls(CountedString& text) {
  int n = text.Length();
  while (n > 0 && text[n - 1] == '\0') --n;
  text.Truncate(n);
}

void upcase(CountedString& text) {
  for (int i = 0; i < text.Length(); ++i) {
    if (text[i] >= 'a' && text[i] <= 'z') text[i] = static_cast<char>(text[i] - 'a' + 'A');
  }
}

CountedString IntToText(int64_t value) { return CountedString(std::to_string(value)); }

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

int TextToInt(const CountedString& text) {
  CountedString t = text;
  TrimLeft(t);
  TrimRight(t);
  std::string_view s = t.View();
  size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    negative = s[i] == '-';
    ++i;
  }
  int base = 10;
  if (i < s.size() && s[i] == '$') {
    base = 16;
    ++i;
  }
  if (i >= s.size()) return -1;
  int64_t value = 0;
  for (; i < s.size(); ++i) {
    int d = HexDigit(s[i]);
    if (d < 0 || d >= base) return -1;
    value = value * base + d;
    if (value > 32767) return -1;
  }
  if (negative) value = -value;
  return value < 0 ? -1 : static_cast<int>(value);
}

CountedString NextWord(CountedString& text) {
  int blank = text.Find(' ');
  if (blank < 0) {
    CountedString word = text;
    text.Clear();
    return word;
  }
  CountedString word = text.Substr(0, blank);
  text.Erase(0, blank + 1);
  TrimLeft(text);
  return word;
}

CountedString MaskControlBytes(const CountedString& text) {
  CountedString masked = text;
  for (int i = 0; i < masked.Length(); ++i) {
    if (IsControlByte(static_cast<unsigned char>(masked[i]))) masked[i] = kControlSubstitute;
  }
  return masked;
}

}  // namespace quor
