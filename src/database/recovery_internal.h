// Helpers shared by the recovery files: little-endian fields of the
// engine's files read straight from their bytes, and number text.
#ifndef QUORDATA_DATABASE_RECOVERY_INTERNAL_H_
#define QUORDATA_DATABASE_RECOVERY_INTERNAL_H_

#include <cstdint>
#include <cstring>
#include <string>

namespace quor::recovery_internal {

constexpr int kPageRecordSize = 1861;  // index pages of key length 20
constexpr int kListedPerKind = 10;     // problem lines listed per kind before "... more"
constexpr char kFiveBlanks[] = "     ";
constexpr char kDataTempName[] = "QUORDATA.TMP";
constexpr char kEscape = 27;

inline std::string Num(int64_t v) { return std::to_string(v); }
inline std::string Plural(int64_t n, const char* one, const char* many) {
  return Num(n) + " " + (n == 1 ? one : many);
}

inline int32_t Load32(const uint8_t* at) {
  int32_t v;
  std::memcpy(&v, at, 4);
  return v;
}
inline void Store32(uint8_t* at, int32_t v) { std::memcpy(at, &v, 4); }
inline int16_t Load16(const uint8_t* at) {
  int16_t v;
  std::memcpy(&v, at, 2);
  return v;
}

}  // namespace quor::recovery_internal

#endif  // QUORDATA_DATABASE_RECOVERY_INTERNAL_H_
