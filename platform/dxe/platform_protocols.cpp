// The protocols the platform itself provides on its core handle: device-path
// utilities, device-path text conversion both ways, Unicode collation, status
// codes, decompression and the deferred-call service.
#include <cstring>

#include "platform/decompress/decompress.h"
#include "platform/dxe/device_path_text.h"
#include "platform/dxe/services.h"
#include "platform/machine/utf8.h"
#include "platform/net/deferred_call.h"
#include "protocol/device_path_from_text.h"
#include "protocol/device_path_to_text.h"
#include "protocol/device_path_utilities.h"
#include "protocol/status_code.h"
#include "protocol/unicode_collation.h"
#include "protocol/variable_lock.h"

namespace dxe {

// Supplies the protocol tables that images find on the platform's handle, together with the
// functions behind them. Text conversions turn firmware strings into UTF-8, call the shared
// device-path converters and copy the result into firmware pool. Status reports and lock requests
// are stored in the current Firmware, where injected statuses can also replace the normal answer.
// InstallPlatformProtocols puts the common set on the host image's handle, while the variable lock
// is installed separately on a new handle.
extern EFI_DEVICE_PATH_UTILITIES_PROTOCOL gDevicePathUtilities;
extern EFI_UNICODE_COLLATION_PROTOCOL gUnicodeCollation2;
extern EFI_UNICODE_COLLATION_PROTOCOL gUnicodeCollation;

namespace {

// Decodes by lead byte and returns a terminated string in firmware pool, or null when the pool
// allocation fails. The caller owns the block.
CHAR16 *PoolText (const std::string &Utf8) {
  std::u16string Text;
  for (size_t At = 0; At < Utf8.size ();) {
    unsigned char C = static_cast<unsigned char> (Utf8[At]);
    if (C < 0x80) {
      Text.push_back (C);
      At += 1;
    } else if ((C & 0xE0) == 0xC0 && At + 1 < Utf8.size ()) {
      // Bytes C3 A9 give (3 << 6) | 0x29 = 0xE9.
      Text.push_back (static_cast<char16_t> (((C & 0x1F) << 6) | (Utf8[At + 1] & 0x3F)));
      At += 2;
    } else if (At + 2 < Utf8.size ()) {
      // Bytes E2 82 AC give 0x2000 | 0x80 | 0x2C = 0x20AC.
      Text.push_back (static_cast<char16_t> (((C & 0x0F) << 12) | ((Utf8[At + 1] & 0x3F) << 6) | (Utf8[At + 2] & 0x3F)));
      At += 3;
    } else {
      // A sequence cut off by the end of the input stops the conversion; the text decoded so far
      // is still returned.
      break;
    }
  }
  // One extra unit holds the terminator that c_str supplies, so empty text still takes 2 bytes.
  size_t Bytes = (Text.size () + 1) * sizeof (CHAR16);
  auto *Out = static_cast<CHAR16 *> (ServicePool (Current (), Bytes));
  if (Out != nullptr) {
    std::memcpy (Out, Text.c_str (), Bytes);
  }
  return Out;
}

// UCS-2 text as UTF-8, bounded so a missing terminator cannot run away.
std::string Utf8 (const CHAR16 *Text) {
  std::string Out;
  for (size_t Index = 0; Index < 0x10000 && Text[Index] != 0; ++Index) {
    machine::AppendUtf8 (Out, Text[Index]);
  }
  return Out;
}

// The result must outlive the vector, so the bytes move to a pool block that the caller owns. A
// failed allocation gives null.
EFI_DEVICE_PATH_PROTOCOL *PoolPath (const std::vector<uint8_t> &Bytes) {
  void *Out = ServicePool (Current (), Bytes.size ());
  if (Out != nullptr) {
    std::memcpy (Out, Bytes.data (), Bytes.size ());
  }
  return static_cast<EFI_DEVICE_PATH_PROTOCOL *> (Out);
}

CHAR16 *EFIAPI NodeToTextMember (const EFI_DEVICE_PATH_PROTOCOL *Node, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts) {
  if (Node == nullptr) {
    return nullptr;
  }
  const uint8_t *Bytes = reinterpret_cast<const uint8_t *> (Node);
  // The node's length is little-endian in bytes 2 and 3 and counts the 4-byte header: 0C 00 means
  // 12 bytes in all. A smaller value than the header cannot be a node and is refused below.
  size_t Length = Bytes[2] | (Bytes[3] << 8);
  if (Length < sizeof (EFI_DEVICE_PATH_PROTOCOL)) {
    return nullptr;
  }
  return PoolText (NodeToText (Bytes, Length, DisplayOnly, AllowShortcuts));
}

CHAR16 *EFIAPI PathToTextMember (const EFI_DEVICE_PATH_PROTOCOL *Path, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts) {
  if (Path == nullptr) {
    return nullptr;
  }
  size_t Size = DevicePathBytes (Path);
  if (Size == 0) {
    return nullptr;
  }
  auto Text = PathToText (reinterpret_cast<const uint8_t *> (Path), Size, DisplayOnly, AllowShortcuts);
  // An empty optional means the path could not be converted, which callers see as null, the same
  // answer as for a failed allocation.
  return Text ? PoolText (*Text) : nullptr;
}

EFI_DEVICE_PATH_PROTOCOL *EFIAPI TextToNodeMember (const CHAR16 *Text) {
  if (Text == nullptr) {
    return nullptr;
  }
  auto Node = NodeFromText (Utf8 (Text));
  return Node ? PoolPath (*Node) : nullptr;
}

EFI_DEVICE_PATH_PROTOCOL *EFIAPI TextToPathMember (const CHAR16 *Text) {
  if (Text == nullptr) {
    return nullptr;
  }
  auto Path = PathFromText (Utf8 (Text));
  return Path ? PoolPath (*Path) : nullptr;
}

EFI_STATUS EFIAPI ReportStatusCodeMember (EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value, UINT32 Instance,
                                          const EFI_GUID *CallerId, EFI_STATUS_CODE_DATA *Data) {
  Firmware &Fw = Current ();
  // A missing caller GUID is stored as all zeros, and the flag tells a report without data from
  // one whose data is empty.
  StatusCodeRecord Record{Type, Value, Instance, CallerId ? *CallerId : EFI_GUID{}, Data != nullptr, {}, {}};
  if (Data != nullptr) {
    Record.DataType = Data->Type;
    // The payload begins HeaderSize bytes into the structure: with a header of 20 and a size of 4,
    // bytes 20 to 23 are copied. The copy lets the caller reuse its buffer.
    const uint8_t *Bytes = reinterpret_cast<const uint8_t *> (Data) + Data->HeaderSize;
    Record.Data.assign (Bytes, Bytes + Data->Size);
  }
  // The record is stored before the injected status is consulted, so a report that returns an
  // error still appears in the list.
  Fw.StatusCodes.push_back (std::move (Record));
  return Fw.InjectStatusCodeStatus.value_or (EFI_SUCCESS);
}

// Records the request; the store refuses writes to the name once locks are
// enforced.
EFI_STATUS EFIAPI RequestToLockMember (const VARIABLE_LOCK_PROTOCOL *, const CHAR16 *Name, const EFI_GUID *Guid) {
  if (Name == nullptr || Guid == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Firmware &Fw = Current ();
  // An injected status wins over the enforcement check and leaves the request unrecorded.
  if (Fw.Vars.InjectLockStatus) {
    return *Fw.Vars.InjectLockStatus;
  }
  // Once enforcement begins, no further names can be added.
  if (Fw.Vars.LocksEnforced) {
    return EFI_ACCESS_DENIED;
  }
  Fw.Vars.LockRequests.insert (std::u16string (reinterpret_cast<const char16_t *> (Name)));
  return EFI_SUCCESS;
}

VARIABLE_LOCK_PROTOCOL gVariableLock = {RequestToLockMember};

EFI_DEVICE_PATH_TO_TEXT_PROTOCOL gToText = {NodeToTextMember, PathToTextMember};
EFI_STATUS_CODE_PROTOCOL gStatusCode = {ReportStatusCodeMember};
EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL gFromText = {TextToNodeMember, TextToPathMember};

}  // namespace

void InstallPlatformProtocols (Firmware &Fw) {
  // Starting from an existing handle adds the protocols to it; a null handle would create a new
  // one.
  EFI_HANDLE Handle = Fw.HostImage;
  // The arguments are pairs of GUID and interface, and the closing nullptr marks their end.
  InstallMultipleProtocolInterfaces (&Handle, &gEfiDevicePathUtilitiesProtocolGuid, &gDevicePathUtilities,
                                     &gEfiDevicePathToTextProtocolGuid, &gToText,
                                     &gEfiDevicePathFromTextProtocolGuid, &gFromText,
                                     &gEfiUnicodeCollation2ProtocolGuid, &gUnicodeCollation2,
                                     &gEfiUnicodeCollationProtocolGuid, &gUnicodeCollation,
                                     &gEfiStatusCodeRuntimeProtocolGuid, &gStatusCode,
                                     &gEfiDecompressProtocolGuid, platform::decompress::Protocol (), nullptr);
  // The network drivers' deferred work runs through the boot services of
  // this firmware.
  auto Calls = std::make_shared<platform::DeferredCalls> (&Fw.BootServices);
  // Devices shares ownership, so the service behind the installed interface lives on after this
  // function's local pointer is gone.
  Fw.Devices.push_back (Calls);
  InstallProtocolInterface (&Handle, &gDeferredCallProtocolGuid, EFI_NATIVE_INTERFACE, Calls->Protocol ());
}

EFI_HANDLE InstallVariableLock (Firmware &Fw) {
  // Null asks the install call to create a handle, which is returned so the caller can refer to
  // it.
  EFI_HANDLE Handle = nullptr;
  InstallProtocolInterface (&Handle, &gVariableLockProtocolGuid, EFI_NATIVE_INTERFACE, &gVariableLock);
  return Handle;
}

}  // namespace dxe
