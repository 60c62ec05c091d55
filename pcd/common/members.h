// The members of the configuration database's interfaces, the same in both
// services: each is a thin EFIAPI wrapper over the service's own workers,
// and the four interface tables are built from them at compile time.
//
// SERVICE supplies, as static functions:
//   Get (t, size)            the value's address (size 0 for a buffer); NULL
//                            after an assertion
//   Size (t)                 the token's size
//   ExToken (g, x)           the token number of (g, x), 0 when none
//   Set (t, data, &size, buffer), ExSet (g, x, data, &size, buffer)
//   Register (g, token, callback, register)
//   NextToken (g, &token), NextTokenSpace (&g), Info (g or NULL, token, info)
//   Sku (), SetSku (sku)
#pragma once

#include "foundation/base/memory.h"
#include "pcd/common/image.h"
#include "protocol/pcd.h"

template <typename SERVICE>
struct PCD_MEMBERS {
  static UINT64 Value (UINTN T, UINTN Size) { return PcdValueRead (SERVICE::Get (T, Size), Size); }
  static UINTN ExToken (const EFI_GUID *G, UINTN X) { return SERVICE::ExToken (G, X); }

  // Fixed-size sets pass the value's own bytes (little-endian) and size.
  static EFI_STATUS SetValue (UINTN T, UINT64 V, UINTN Size) {
    UINT8 Bytes[8];
    MemCopy (Bytes, &V, Size);
    return SERVICE::Set (T, Bytes, &Size, FALSE);
  }
  static EFI_STATUS ExSetValue (const EFI_GUID *G, UINTN X, UINT64 V, UINTN Size) {
    UINT8 Bytes[8];
    MemCopy (Bytes, &V, Size);
    return SERVICE::ExSet (G, X, Bytes, &Size, FALSE);
  }

  static VOID EFIAPI SetSku (UINTN Sku) { SERVICE::SetSku (Sku); }
  static UINT8 EFIAPI Get8 (UINTN T) { return (UINT8) Value (T, 1); }
  static UINT16 EFIAPI Get16 (UINTN T) { return (UINT16) Value (T, 2); }
  static UINT32 EFIAPI Get32 (UINTN T) { return (UINT32) Value (T, 4); }
  static UINT64 EFIAPI Get64 (UINTN T) { return Value (T, 8); }
  static VOID *EFIAPI GetPtr (UINTN T) { return SERVICE::Get (T, 0); }
  static BOOLEAN EFIAPI GetBool (UINTN T) { return (BOOLEAN) Value (T, 1); }
  static UINTN EFIAPI GetSize (UINTN T) { return SERVICE::Size (T); }

  static UINT8 EFIAPI Get8Ex (const EFI_GUID *G, UINTN X) { return (UINT8) Value (ExToken (G, X), 1); }
  static UINT16 EFIAPI Get16Ex (const EFI_GUID *G, UINTN X) { return (UINT16) Value (ExToken (G, X), 2); }
  static UINT32 EFIAPI Get32Ex (const EFI_GUID *G, UINTN X) { return (UINT32) Value (ExToken (G, X), 4); }
  static UINT64 EFIAPI Get64Ex (const EFI_GUID *G, UINTN X) { return Value (ExToken (G, X), 8); }
  static VOID *EFIAPI GetPtrEx (const EFI_GUID *G, UINTN X) { return SERVICE::Get (ExToken (G, X), 0); }
  static BOOLEAN EFIAPI GetBoolEx (const EFI_GUID *G, UINTN X) { return (BOOLEAN) Value (ExToken (G, X), 1); }
  static UINTN EFIAPI GetSizeEx (const EFI_GUID *G, UINTN X) { return SERVICE::Size (ExToken (G, X)); }

  static EFI_STATUS EFIAPI Set8 (UINTN T, UINT8 V) { return SetValue (T, V, 1); }
  static EFI_STATUS EFIAPI Set16 (UINTN T, UINT16 V) { return SetValue (T, V, 2); }
  static EFI_STATUS EFIAPI Set32 (UINTN T, UINT32 V) { return SetValue (T, V, 4); }
  static EFI_STATUS EFIAPI Set64 (UINTN T, UINT64 V) { return SetValue (T, V, 8); }
  static EFI_STATUS EFIAPI SetPtr (UINTN T, UINTN *Size, VOID *Buffer) { return SERVICE::Set (T, Buffer, Size, TRUE); }
  static EFI_STATUS EFIAPI SetBool (UINTN T, BOOLEAN V) { return SetValue (T, V, 1); }

  static EFI_STATUS EFIAPI Set8Ex (const EFI_GUID *G, UINTN X, UINT8 V) { return ExSetValue (G, X, V, 1); }
  static EFI_STATUS EFIAPI Set16Ex (const EFI_GUID *G, UINTN X, UINT16 V) { return ExSetValue (G, X, V, 2); }
  static EFI_STATUS EFIAPI Set32Ex (const EFI_GUID *G, UINTN X, UINT32 V) { return ExSetValue (G, X, V, 4); }
  static EFI_STATUS EFIAPI Set64Ex (const EFI_GUID *G, UINTN X, UINT64 V) { return ExSetValue (G, X, V, 8); }
  static EFI_STATUS EFIAPI SetPtrEx (const EFI_GUID *G, UINTN X, UINTN *Size, VOID *Buffer) {
    return SERVICE::ExSet (G, X, Buffer, Size, TRUE);
  }
  static EFI_STATUS EFIAPI SetBoolEx (const EFI_GUID *G, UINTN X, BOOLEAN V) { return ExSetValue (G, X, V, 1); }

  static EFI_STATUS EFIAPI CallbackOnSet (const EFI_GUID *G, UINTN Token, PCD_PROTOCOL_CALLBACK Callback) {
    return Callback == NULL ? EFI_INVALID_PARAMETER : SERVICE::Register (G, Token, Callback, TRUE);
  }
  static EFI_STATUS EFIAPI CancelCallback (const EFI_GUID *G, UINTN Token, PCD_PROTOCOL_CALLBACK Callback) {
    return Callback == NULL ? EFI_INVALID_PARAMETER : SERVICE::Register (G, Token, Callback, FALSE);
  }
  static EFI_STATUS EFIAPI GetNextToken (const EFI_GUID *G, UINTN *Token) { return SERVICE::NextToken (G, Token); }
  static EFI_STATUS EFIAPI GetNextTokenSpace (const EFI_GUID **G) { return SERVICE::NextTokenSpace (G); }

  static EFI_STATUS EFIAPI GetInfo (UINTN T, EFI_PCD_INFO *Info) { return SERVICE::Info (NULL, T, Info); }
  static EFI_STATUS EFIAPI GetInfoEx (const EFI_GUID *G, UINTN X, EFI_PCD_INFO *Info) {
    return SERVICE::Info (G, X, Info);
  }
  static UINTN EFIAPI GetSku (VOID) { return SERVICE::Sku (); }

  // The interface tables, in their slot orders.
  static constexpr PCD_PROTOCOL kPcd = {
    SetSku,
    Get8, Get16, Get32, Get64, GetPtr, GetBool, GetSize,
    Get8Ex, Get16Ex, Get32Ex, Get64Ex, GetPtrEx, GetBoolEx, GetSizeEx,
    Set8, Set16, Set32, Set64, SetPtr, SetBool,
    Set8Ex, Set16Ex, Set32Ex, Set64Ex, SetPtrEx, SetBoolEx,
    CallbackOnSet, CancelCallback, GetNextToken, GetNextTokenSpace,
  };
  static constexpr EFI_PCD_PROTOCOL kPiPcd = {
    SetSku,
    Get8Ex, Get16Ex, Get32Ex, Get64Ex, GetPtrEx, GetBoolEx, GetSizeEx,
    Set8Ex, Set16Ex, Set32Ex, Set64Ex, SetPtrEx, SetBoolEx,
    CallbackOnSet, CancelCallback, GetNextToken, GetNextTokenSpace,
  };
  static constexpr GET_PCD_INFO_PROTOCOL kInfo = {GetInfo, GetInfoEx, GetSku};
  static constexpr EFI_GET_PCD_INFO_PROTOCOL kPiInfo = {GetInfoEx, GetSku};
};
