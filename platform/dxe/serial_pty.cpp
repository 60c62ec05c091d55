// The pseudo-terminal serial port: termios settings from SetAttributes.
#include "platform/dxe/serial_pty.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>

#include "platform/dxe/io_protocols.h"
#include "platform/dxe/services.h"
#include "protocol/device_path.h"

namespace dxe {

namespace {

// Presents a host pseudo-terminal to firmware as a serial port whose line settings are real but
// whose data is not carried. Protocol calls arrive with only an interface pointer, and this shared
// map leads from it to the owning SerialPty. A port is constructed, then opened, then installed;
// until Install registers it, SetAttributes and Reset through the protocol are refused.
// SetAttributes checks a request, writes it to the terminal's termios and then copies it into
// Mode, so Mode shows what was last applied.
std::map<const void *, SerialPty *> &Ports () {
  static std::map<const void *, SerialPty *> Map;
  return Map;
}

// Gives null for an interface that is not registered, which the callers turn into
// EFI_INVALID_PARAMETER.
SerialPty *PortOf (EFI_SERIAL_IO_PROTOCOL *This) {
  auto Found = Ports ().find (This);
  return Found == Ports ().end () ? nullptr : Found->second;
}

EFI_STATUS EFIAPI ResetMember (EFI_SERIAL_IO_PROTOCOL *This) { return PortOf (This) ? EFI_SUCCESS : EFI_INVALID_PARAMETER; }

EFI_STATUS EFIAPI SetAttributesMember (EFI_SERIAL_IO_PROTOCOL *This, UINT64 BaudRate, UINT32 ReceiveFifoDepth,
                                       UINT32 Timeout, EFI_PARITY_TYPE Parity, UINT8 DataBits,
                                       EFI_STOP_BITS_TYPE StopBits) {
  SerialPty *Port = PortOf (This);
  return Port == nullptr ? EFI_INVALID_PARAMETER
                         : Port->SetAttributes (BaudRate, ReceiveFifoDepth, Timeout, Parity, DataBits, StopBits);
}

EFI_STATUS EFIAPI SetControlMember (EFI_SERIAL_IO_PROTOCOL *, UINT32) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI GetControlMember (EFI_SERIAL_IO_PROTOCOL *, UINT32 *Control) {
  *Control = 0;
  return EFI_SUCCESS;
}
// Leaving Size unchanged tells the caller that every byte was written.
EFI_STATUS EFIAPI WriteMember (EFI_SERIAL_IO_PROTOCOL *, UINTN *Size, VOID *) {
  (void) Size;  // the bytes go nowhere: only the line settings are modelled
  return EFI_SUCCESS;
}
// Zero bytes and a timeout look like a line on which nothing arrives.
EFI_STATUS EFIAPI ReadMember (EFI_SERIAL_IO_PROTOCOL *, UINTN *Size, VOID *) {
  *Size = 0;
  return EFI_TIMEOUT;
}

struct Speed {
  uint64_t Baud;
  speed_t Code;
};
// Rates must match an entry exactly, with no rounding: 9600 is found, while 14400 is refused.
constexpr Speed kSpeeds[] = {
    {50, B50},       {75, B75},       {110, B110},     {134, B134},       {150, B150},       {200, B200},
    {300, B300},     {600, B600},     {1200, B1200},   {1800, B1800},     {2400, B2400},     {4800, B4800},
    {9600, B9600},   {19200, B19200}, {38400, B38400}, {57600, B57600},   {115200, B115200}, {230400, B230400},
    {460800, B460800}, {921600, B921600},
};

}  // namespace

SerialPty::SerialPty () {
  Protocol.Revision = 0x00010000;
  Protocol.Reset = ResetMember;
  Protocol.SetAttributes = SetAttributesMember;
  Protocol.SetControl = SetControlMember;
  Protocol.GetControl = GetControlMember;
  Protocol.Write = WriteMember;
  Protocol.Read = ReadMember;
  // The interface points into this object, and the port map is keyed by the address of Protocol,
  // so an installed port must stay where it is in memory.
  Protocol.Mode = &Mode;
  // These values match the defaults that SetAttributes substitutes for zero, so Mode is consistent
  // before the port is opened.
  Mode.Timeout = 1000000;
  Mode.BaudRate = 115200;
  Mode.ReceiveFifoDepth = 1;
  Mode.DataBits = 8;
  Mode.Parity = NoParity;
  Mode.StopBits = OneStopBit;
}

SerialPty::~SerialPty () {
  // The entry goes first so that no lookup can reach a port being destroyed. Erasing a port that
  // was never installed does nothing.
  Ports ().erase (&Protocol);
  if (Slave >= 0) {
    close (Slave);
  }
  if (Master >= 0) {
    close (Master);
  }
}

bool SerialPty::Open (std::string &Error) {
  Master = posix_openpt (O_RDWR | O_NOCTTY);
  // The checks run left to right, since the far end must be granted and unlocked before it can be
  // opened. On failure Master stays open until the destructor closes it.
  if (Master < 0 || grantpt (Master) != 0 || unlockpt (Master) != 0 || ptsname (Master) == nullptr) {
    Error = std::string ("no pseudo-terminal: ") + std::strerror (errno);
    return false;
  }
  // ptsname may reuse its buffer on the next call, so the name is copied.
  Name = ptsname (Master);
  // The far end stays open so the settings outlive each call.
  Slave = open (Name.c_str (), O_RDWR | O_NOCTTY);
  if (Slave < 0) {
    Error = "cannot open " + Name + ": " + std::strerror (errno);
    return false;
  }
  termios T{};
  tcgetattr (Slave, &T);
  // Raw mode turns off echo, line editing and newline translation.
  cfmakeraw (&T);
  tcsetattr (Slave, TCSANOW, &T);
  // Zeros and defaults select 115200 baud, 8 data bits, no parity and one stop bit. A failure
  // planned in FailSetAttributes before Open is used up here.
  return SetAttributes (0, 0, 0, DefaultParity, 0, DefaultStopBits) == EFI_SUCCESS;
}

EFI_STATUS SerialPty::Install (Firmware &Fw, uint32_t Uid) {
  Path = AcpiDevicePath (0x0501, Uid);
  // Registered before the protocol is published, so a call made during installation already finds
  // its port.
  Ports ()[&Protocol] = this;
  return InstallMultipleProtocolInterfaces (&DeviceHandle, &gEfiDevicePathProtocolGuid, Path.data (),
                                            &gEfiSerialIoProtocolGuid, &Protocol, nullptr);
}

// Zero values take the port's defaults, as the published member does.
EFI_STATUS SerialPty::SetAttributes (UINT64 BaudRate, UINT32 ReceiveFifoDepth, UINT32 Timeout,
                                     EFI_PARITY_TYPE Parity, UINT8 DataBits, EFI_STOP_BITS_TYPE StopBits) {
  if (FailSetAttributes) {
    EFI_STATUS Status = *FailSetAttributes;
    // The planned failure applies to one call; the next one proceeds normally.
    FailSetAttributes.reset ();
    return Status;
  }
  // Defaults are filled in before the range checks, which would otherwise reject a zero baud rate
  // or zero data bits.
  BaudRate = BaudRate == 0 ? 115200 : BaudRate;
  ReceiveFifoDepth = ReceiveFifoDepth == 0 ? 1 : ReceiveFifoDepth;
  Timeout = Timeout == 0 ? 1000000 : Timeout;
  Parity = Parity == DefaultParity ? NoParity : Parity;
  DataBits = DataBits == 0 ? 8 : DataBits;
  StopBits = StopBits == DefaultStopBits ? OneStopBit : StopBits;
  const Speed *Chosen = nullptr;
  for (const Speed &S : kSpeeds) {
    if (S.Baud == BaudRate) {
      Chosen = &S;
    }
  }
  // 1.5 stop bits and 4 data bits have no termios form.
  if (Chosen == nullptr || Parity > SpaceParity || DataBits < 5 || DataBits > 8 || StopBits > TwoStopBits ||
      StopBits == OneFiveStopBits || ReceiveFifoDepth > 16 || Timeout > 100000000) {
    // Nothing has been changed yet, so a refused request leaves both the terminal and Mode as they
    // were.
    return EFI_INVALID_PARAMETER;
  }
  termios T{};
  // Starting from the current settings preserves the raw mode set by Open.
  if (tcgetattr (Slave, &T) != 0) {
    return EFI_DEVICE_ERROR;
  }
  // New flags are only ORed in, so old ones must go first; otherwise a change from even parity to
  // none would keep PARENB.
  T.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB);
  constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
  // The range check keeps the index within 0 to 3: 7 data bits pick entry 2, CS7.
  T.c_cflag |= kSizes[DataBits - 5];
  switch (Parity) {
    case EvenParity: T.c_cflag |= PARENB; break;
    case OddParity: T.c_cflag |= PARENB | PARODD; break;
    // CMSPAR holds the parity bit constant: at 1 with PARODD, at 0 without it.
    case MarkParity: T.c_cflag |= PARENB | CMSPAR | PARODD; break;
    case SpaceParity: T.c_cflag |= PARENB | CMSPAR; break;
    default: break;
  }
  if (StopBits == TwoStopBits) {
    T.c_cflag |= CSTOPB;
  }
  cfsetispeed (&T, Chosen->Code);
  cfsetospeed (&T, Chosen->Code);
  if (tcsetattr (Slave, TCSANOW, &T) != 0) {
    return EFI_DEVICE_ERROR;
  }
  // Mode changes only after the terminal call succeeds, so a device error leaves the earlier
  // values visible.
  Mode.BaudRate = BaudRate;
  Mode.ReceiveFifoDepth = ReceiveFifoDepth;
  Mode.Timeout = Timeout;
  Mode.Parity = Parity;
  Mode.DataBits = DataBits;
  Mode.StopBits = StopBits;
  return EFI_SUCCESS;
}

}  // namespace dxe
