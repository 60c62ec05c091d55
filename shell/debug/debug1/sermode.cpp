// sermode: lists serial ports with their line settings, or changes the
// settings of one port named by its handle index.
#include "protocol/serial_io.h"
#include "shell/debug/debug1/debug1.h"
#include "shell/handleparsing/handle_parsing.h"

namespace {

// Serial ports are found by asking the boot services for all handles that carry the serial I/O
// protocol, then matched by the shell's handle index. With at most an index given, the ports are
// displayed from their Mode records. With all five settings, each text is turned into its protocol
// value first and the handles are looked up only after that, so a bad argument never reaches a
// port. One parity table serves both directions, from value to letter and from letter to value.
constexpr EFI_STRING_ID STR_SERMODE_NO_FOUND = 600;
constexpr EFI_STRING_ID STR_SERMODE_NOT_FOUND = 601;
constexpr EFI_STRING_ID STR_SERMODE_BAD_HANDLE = 602;
constexpr EFI_STRING_ID STR_SERMODE_SET_HANDLE = 603;
constexpr EFI_STRING_ID STR_SERMODE_SET_FAIL = 604;
constexpr EFI_STRING_ID STR_SERMODE_DISPLAY = 605;
constexpr EFI_STRING_ID STR_SERMODE_SET_UNSUPPORTED = 606;
constexpr EFI_STRING_ID STR_SERMODE_SET_DEV_ERROR = 607;

struct PARITY_ROW {
  CHAR16 Letter;
  EFI_PARITY_TYPE Parity;
};
// The display indexes this table by the parity value itself, so the rows must stay in the order of
// EFI_PARITY_TYPE, starting at DefaultParity = 0. EvenParity is 2, for example, and row 2 holds E.
const PARITY_ROW kParities[] = {
  {u'D', DefaultParity}, {u'N', NoParity}, {u'E', EvenParity}, {u'O', OddParity}, {u'M', MarkParity}, {u'S', SpaceParity},
};

const CHAR16 *StopBitsText (UINT32 StopBits) {
  switch (StopBits) {
    case DefaultStopBits: return u"Default";
    case OneStopBit: return u"1";
    case OneFiveStopBits: return u"1.5";
    case TwoStopBits: return u"2";
    default: return u"Unknown";
  }
}

// Every serial I/O handle; none prints the no-ports message.
BOOLEAN SerialHandles (EFI_HANDLE **Handles, UINTN *Count) {
  if (EFI_ERROR (gBS->LocateHandleBuffer (ByProtocol, &gEfiSerialIoProtocolGuid, NULL, Count, Handles)) ||
      *Count == 0) {
    DEBUG1_PRINT (STR_SERMODE_NO_FOUND, u"sermode");
    return FALSE;
  }
  return TRUE;
}

}  // namespace

// HandleIndex counts only when OnlyOne is TRUE. Having no serial ports at all gives
// SHELL_INVALID_PARAMETER, while an index that matches none of them gives SHELL_NOT_FOUND.
SHELL_STATUS SerialPortsDisplay (BOOLEAN OnlyOne, UINTN HandleIndex) {
  const CHAR16 *Cmd = u"sermode";
  EFI_HANDLE *Handles = NULL;
  UINTN Count = 0;
  if (!SerialHandles (&Handles, &Count)) {
    return SHELL_INVALID_PARAMETER;
  }
  // LocateHandleBuffer leaves the buffer for its caller to free, so the guard takes it before the
  // several returns below.
  POOL_GUARD HandlesGuard{Handles};
  BOOLEAN Shown = FALSE;
  for (UINTN Index = 0; Index < Count; Index++) {
    if (OnlyOne && HandleIndexOf (Handles[Index]) != HandleIndex) {
      continue;
    }
    EFI_SERIAL_IO_PROTOCOL *Serial = NULL;
    if (EFI_ERROR (gBS->HandleProtocol (Handles[Index], &gEfiSerialIoProtocolGuid, (VOID **) &Serial))) {
      DEBUG1_PRINT (STR_SERMODE_NO_FOUND, Cmd);
      return SHELL_NOT_FOUND;
    }
    // A driver may report a parity beyond the table; the bound check turns that into U instead of
    // reading past the last row.
    CHAR16 Parity = Serial->Mode->Parity < ARRAY_SIZE (kParities) ? kParities[Serial->Mode->Parity].Letter : u'U';
    DEBUG1_PRINT (STR_SERMODE_DISPLAY, HandleIndexOf (Handles[Index]), Handles[Index], Serial->Mode->BaudRate, Parity,
                  Serial->Mode->DataBits, StopBitsText (Serial->Mode->StopBits));
    Shown = TRUE;
    if (OnlyOne) {
      break;
    }
  }
  if (!Shown) {
    DEBUG1_PRINT (STR_SERMODE_NOT_FOUND, Cmd);
    return SHELL_NOT_FOUND;
  }
  return SHELL_SUCCESS;
}

namespace {

SHELL_STATUS SerModeRun (ParamPackage *Package) {
  const CHAR16 *Cmd = u"sermode";
  UINTN Positional = ParamPackageCount (Package);
  // The count includes the command name: 1 lists all ports, 2 shows one, and 6 is a full set of
  // settings. Anything between is a partial set and is refused, not filled up with defaults.
  if (Positional >= 3 && Positional <= 5) {
    DEBUG1_PRINT (STR_GEN_TOO_FEW, Cmd);
    return SHELL_INVALID_PARAMETER;
  }
  if (Positional > 6) {
    DEBUG1_PRINT (STR_GEN_TOO_MANY, Cmd);
    return SHELL_INVALID_PARAMETER;
  }
  const CHAR16 *IndexText = ParamPackageGetRaw (Package, 1);
  // The index is read as hexadecimal, so "1F" means handle 31. It stays 0 when no index was typed.
  UINT64 HandleIndex = 0;
  // A handle index that is no hexadecimal number names no port.
  if (IndexText != NULL && EFI_ERROR (ShellParseUint64 (IndexText, &HandleIndex, TRUE, FALSE))) {
    DEBUG1_PRINT (STR_GEN_PARAM_INV, Cmd, IndexText);
    return SHELL_INVALID_PARAMETER;
  }
  if (Positional < 3) {
    return SerialPortsDisplay (IndexText != NULL, (UINTN) HandleIndex);
  }
  UINT64 Baud = ShellParseUintn (ParamPackageGetRaw (Package, 2));
  const CHAR16 *ParityText = ParamPackageGetRaw (Package, 3);
  // A pointer rather than a value, because DefaultParity is 0 and could not be told from "no
  // match". It points into the static table, so it outlives the loop.
  const EFI_PARITY_TYPE *Parity = NULL;
  if (StrLen (ParityText) == 1) {
    for (const PARITY_ROW &Row : kParities) {
      // Clearing bit 0x20 folds lower case to upper: n is 0x6E and becomes 0x4E, which is N.
      if ((ParityText[0] & ~0x20) == Row.Letter) {
        Parity = &Row.Parity;
      }
    }
  }
  if (Parity == NULL) {
    DEBUG1_PRINT (STR_GEN_PARAM_INV, Cmd, ParityText);
    return SHELL_INVALID_PARAMETER;
  }
  const CHAR16 *DataText = ParamPackageGetRaw (Package, 4);
  UINTN DataBits = ShellParseUintn (DataText);
  // Only these three values pass, so the cast to UINT8 further down loses nothing.
  if (DataBits != 4 && DataBits != 7 && DataBits != 8) {
    DEBUG1_PRINT (STR_GEN_PARAM_INV, Cmd, DataText);
    return SHELL_INVALID_PARAMETER;
  }
  const CHAR16 *StopText = ParamPackageGetRaw (Package, 5);
  EFI_STOP_BITS_TYPE StopBits;
  // One and a half stop bits are typed as 15, without the point.
  switch (ShellParseUintn (StopText)) {
    case 0: StopBits = DefaultStopBits; break;
    case 1: StopBits = OneStopBit; break;
    case 2: StopBits = TwoStopBits; break;
    case 15: StopBits = OneFiveStopBits; break;
    default:
      DEBUG1_PRINT (STR_GEN_PARAM_INV, Cmd, StopText);
      return SHELL_INVALID_PARAMETER;
  }
  EFI_HANDLE *Handles = NULL;
  UINTN Count = 0;
  if (!SerialHandles (&Handles, &Count)) {
    return SHELL_INVALID_PARAMETER;
  }
  POOL_GUARD HandlesGuard{Handles};
  for (UINTN Index = 0; Index < Count; Index++) {
    EFI_SERIAL_IO_PROTOCOL *Serial = NULL;
    // A handle with the right index whose protocol cannot be opened is skipped too, and ends in
    // the bad-handle message after the loop.
    if (HandleIndexOf (Handles[Index]) != HandleIndex ||
        EFI_ERROR (gBS->HandleProtocol (Handles[Index], &gEfiSerialIoProtocolGuid, (VOID **) &Serial))) {
      continue;
    }
    // SetAttributes takes the whole set of attributes at once, so the FIFO depth and timeout,
    // which the command has no arguments for, are passed back as they stand.
    EFI_STATUS Status = Serial->SetAttributes (Serial, Baud, Serial->Mode->ReceiveFifoDepth, Serial->Mode->Timeout,
                                               *Parity, (UINT8) DataBits, StopBits);
    if (!EFI_ERROR (Status)) {
      DEBUG1_PRINT (STR_SERMODE_SET_HANDLE, (UINTN) HandleIndex);
      return SHELL_SUCCESS;
    }
    // The driver's refusal of the values is told apart from a device failure: the first returns
    // SHELL_UNSUPPORTED, everything else SHELL_ACCESS_DENIED.
    if (Status == EFI_INVALID_PARAMETER) {
      DEBUG1_PRINT (STR_SERMODE_SET_UNSUPPORTED, Cmd, (UINTN) HandleIndex);
      return SHELL_UNSUPPORTED;
    }
    DEBUG1_PRINT (Status == EFI_DEVICE_ERROR ? STR_SERMODE_SET_DEV_ERROR : STR_SERMODE_SET_FAIL, Cmd,
                  (UINTN) HandleIndex);
    return SHELL_ACCESS_DENIED;
  }
  DEBUG1_PRINT (STR_SERMODE_BAD_HANDLE, Cmd, (UINTN) HandleIndex);
  return SHELL_INVALID_PARAMETER;
}

}  // namespace

SHELL_STATUS EFIAPI SerModeCommandHandler (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  return Debug1CommandRun (u"sermode", gDebug1EmptyParams, FALSE, SerModeRun);
}
