// The serial line to the TNC: bytes out, bytes in with a bounded wait.
// The Linux implementation (linux_serial_line.*) drives a termios device;
// the fake (fake_serial_line.*) lets tests script the TNC's side.
#ifndef QUORDATA_PLATFORM_SERIAL_LINE_H_
#define QUORDATA_PLATFORM_SERIAL_LINE_H_

#include <cstdint>
#include <string>

namespace quor {

class SerialLine {
 public:
  virtual ~SerialLine() = default;
  // Opens and sets up the line: device path, speed (0 keeps speed and line
  // format as they are), parity 'N'/'E'/'O', data bits, stop bits. Raises
  // DTR and RTS and discards stale input. False when it cannot.
  virtual bool Open(const std::string& device, int baud, char parity, int dataBits, int stopBits) = 0;
  // Sends one byte; false when the line is not open or the write failed.
  virtual bool PutByte(uint8_t byte) = 0;
  // Waits up to waitMs for one byte; -1 when none came.
  virtual int GetByte(int waitMs) = 0;
  // Discards input waiting on the line.
  virtual void DiscardInput() = 0;
};

}  // namespace quor

#endif  // QUORDATA_PLATFORM_SERIAL_LINE_H_
