// LinePacer: lets bytes through no faster than a serial line of a given
// speed carries them (10 bits a byte: start, 8 data, stop).
#ifndef QUORDATA_EMULATOR_LINE_PACER_H_
#define QUORDATA_EMULATOR_LINE_PACER_H_

#include <cstddef>
#include <cstdint>

namespace quor::emulator {

class LinePacer {
 public:
  // baud 0: no pacing.
  explicit LinePacer(int baud) : byteNs_(baud > 0 ? 10'000'000'000LL / baud : 0) {}
  // How many of `waiting` bytes may go on the line by nowNs; they count as sent.
  size_t Allow(int64_t nowNs, size_t waiting);
  // When the next byte may go; nowNs when it may go at once.
  int64_t NextDueNs(int64_t nowNs) const { return nextFreeNs_ > nowNs ? nextFreeNs_ : nowNs; }
  int64_t byteNs() const { return byteNs_; }

 private:
  int64_t byteNs_;
  int64_t nextFreeNs_ = 0;
};

}  // namespace quor::emulator

#endif  // QUORDATA_EMULATOR_LINE_PACER_H_
