// The byte level of the TNC link over the platform's serial line.
#include "tnc/serial_port.h"

#include <cctype>

#include "tnc/link_wait.h"
#include "tnc/tnc_station.h"

namespace quor {

namespace {

// A TNC that keeps sending without the terminator is taken as one that
// does not answer once this many bytes have come.
constexpr int kMaxRawAnswer = 1024;

bool ValidSpeed(int speed) {
  for (int s : {110, 150, 300, 600, 1200, 2400, 4800, 9600}) {
    if (speed == s) return true;
  }
  return false;
}

}  // namespace

std::string SerialDevicePath(const OutputStation& station, int port) {
  if (!station.config.commDevice.empty()) return station.config.commDevice;
  return "/dev/ttyS" + std::to_string(port > 0 ? port - 1 : 0);
}

bool RS232Init(OutputStation& station, int port, int speed, char parity, int dataBits, int stopBits) {
  char upperParity = static_cast<char>(std::toupper(static_cast<unsigned char>(parity)));
  if (!ValidSpeed(speed)) return false;
  if (upperParity != 'N' && upperParity != 'O' && upperParity != 'E') return false;
  if (dataBits != 7 && dataBits != 8) return false;
  if (stopBits != 1 && stopBits != 2) return false;
  if (port < 0) return false;
  return station.platform.serial.Open(SerialDevicePath(station, port), port == 0 ? 0 : speed, upperParity, dataBits,
                                      stopBits);
}

void PutByte(OutputStation& station, uint8_t byte) {
  // A failed write is not retried: the awaited answer then times out and
  // the link is recovered.
  station.platform.serial.PutByte(byte);
}

bool RawIO(TncStation& station, const CountedString& bytes, CountedString& answer, uint8_t terminator) {
  for (int i = 0; i < bytes.Length(); ++i) PutByte(station, static_cast<uint8_t>(bytes[i]));
  answer.Clear();
  for (int received = 0; received < kMaxRawAnswer; ++received) {
    int byte = AwaitByte(station, 1);
    if (byte < 0) return false;
    if (byte == terminator) return true;
    answer.Append(static_cast<char>(byte));
  }
  return false;
}

}  // namespace quor
