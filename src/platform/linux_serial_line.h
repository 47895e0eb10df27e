// The serial line to the TNC on a Linux termios device.
#ifndef QUORDATA_PLATFORM_LINUX_SERIAL_LINE_H_
#define QUORDATA_PLATFORM_LINUX_SERIAL_LINE_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/serial_line.h"

namespace quor {

class LinuxSerialLine : public SerialLine {
 public:
  LinuxSerialLine() = default;
  LinuxSerialLine(const LinuxSerialLine&) = delete;
  LinuxSerialLine& operator=(const LinuxSerialLine&) = delete;
  ~LinuxSerialLine() override;

  // Opens the device in raw mode (no echo, no line editing, no character
  // translation). With baud 0 the device keeps its speed and line format.
  // Raises DTR and RTS where the device has them and discards stale input.
  bool Open(const std::string& device, int baud, char parity, int dataBits, int stopBits) override;
  // Waits up to a second for the device to take the byte.
  bool PutByte(uint8_t byte) override;
  // Waits with poll(); a device that fails or hangs up costs the whole
  // wait, so a caller's loop of waits never spins.
  int GetByte(int waitMs) override;
  void DiscardInput() override;

 private:
  void Close();

  int fd_ = -1;
  // Bytes read from the device and not yet handed out.
  std::array<uint8_t, 256> buffer_{};
  size_t bufferStart_ = 0;
  size_t bufferEnd_ = 0;
};

}  // namespace quor

#endif  // QUORDATA_PLATFORM_LINUX_SERIAL_LINE_H_
