// A serial port of the emulated machine over a Linux pseudo-terminal: the
// serial I/O protocol's line settings go to the terminal's termios, so
// `stty -F` on the terminal's name shows what a driver set.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/dxe/firmware.h"
#include "protocol/serial_io.h"

namespace dxe {

class SerialPty {
 public:
  SerialPty ();
  ~SerialPty ();
  SerialPty (const SerialPty &) = delete;
  SerialPty &operator= (const SerialPty &) = delete;

  // Opens the terminal pair; false (with a reason) when it cannot.
  bool Open (std::string &Error);
  // Installs the protocol with a UART device path below ACPI PNP0501, UID.
  EFI_STATUS Install (Firmware &Fw, uint32_t Uid = 0);
  EFI_HANDLE Handle () const { return DeviceHandle; }
  const std::string &TerminalName () const { return Name; }

  alignas (8) EFI_SERIAL_IO_PROTOCOL Protocol{};
  SERIAL_IO_MODE Mode{};

  // The next SetAttributes answers this status instead.
  std::optional<EFI_STATUS> FailSetAttributes;

  EFI_STATUS SetAttributes (UINT64 BaudRate, UINT32 ReceiveFifoDepth, UINT32 Timeout, EFI_PARITY_TYPE Parity,
                            UINT8 DataBits, EFI_STOP_BITS_TYPE StopBits);

 private:
  int Master = -1;
  int Slave = -1;
  std::string Name;
  std::vector<uint8_t> Path;
  EFI_HANDLE DeviceHandle = nullptr;
};

}  // namespace dxe
