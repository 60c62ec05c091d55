/*
 * Emulates the UART's registers for a polling driver. Reads and writes are decoded by their offset
 * from kCom1, and bit 7 of Lcr switches the first two offsets between data and interrupt enable on
 * one side and the divisor on the other. Received bytes leave Input in order, and sent bytes are
 * appended to Output.
 */
#include "platform/machine/serial.h"

namespace machine {

namespace {
constexpr uint8_t kLcrDlab = 0x80;
constexpr uint8_t kLsrDataReady = 0x01;
constexpr uint8_t kLsrThrEmpty = 0x20;
constexpr uint8_t kLsrTransmitterEmpty = 0x40;
constexpr uint8_t kMsrReady = 0xB0;  // CTS, DSR, DCD
}  // namespace

uint32_t SerialPort::Read (uint16_t Port, unsigned) {
  bool Dlab = (Lcr & kLcrDlab) != 0;
  switch (Port - kCom1) {
    case 0:
      if (Dlab) {
        return Divisor & 0xFF;
      }
      if (Input.empty ()) {
        return 0;
      } else {
        // The cast keeps a byte of 0x80 or more from being sign-extended in the result.
        uint8_t Byte = static_cast<uint8_t> (Input.front ());
        Input.pop_front ();
        return Byte;
      }
    case 1:
      return Dlab ? (Divisor >> 8) : Ier;
    case 2:
      return 0xC1;  // FIFOs enabled, no interrupt pending
    case 3:
      return Lcr;
    case 4:
      return Mcr;
    case 5:
      // Data ready follows Input, so it clears once the last queued byte is read.
      return kLsrThrEmpty | kLsrTransmitterEmpty | (Input.empty () ? 0 : kLsrDataReady);
    case 6:
      return kMsrReady;
    default:
      return Scratch;
  }
}

void SerialPort::Write (uint16_t Port, unsigned, uint32_t Value) {
  bool Dlab = (Lcr & kLcrDlab) != 0;
  uint8_t Byte = static_cast<uint8_t> (Value);
  switch (Port - kCom1) {
    case 0:
      if (Dlab) {
        // Replaces only the low half: a Divisor of 0x0001 becomes 0x000C after writing 0x0C.
        Divisor = static_cast<uint16_t> ((Divisor & 0xFF00) | Byte);
      } else {
        Output.push_back (static_cast<char> (Byte));
      }
      break;
    case 1:
      if (Dlab) {
        Divisor = static_cast<uint16_t> ((Divisor & 0x00FF) | (Byte << 8));
      } else {
        Ier = Byte;
      }
      break;
    case 2:
      Fcr = Byte;
      break;
    case 3:
      Lcr = Byte;
      break;
    case 4:
      Mcr = Byte;
      break;
    case 7:
      Scratch = Byte;
      break;
    default:
      break;  // line and modem status are read-only
  }
}

}  // namespace machine
