// The configuration database's DXE protocol (31 members), through which
// images read and write tokens by number or by token space and number.
#pragma once

#include "uefi/types.h"

// Lets images read, write, watch and enumerate configuration tokens through tables of function
// pointers, with two smaller tables that describe tokens. PCD_PROTOCOL has separate members for
// plain token numbers and for a token space plus number, while EFI_PCD_PROTOCOL has one set that
// takes the token space first. The typedefs fix each slot's signature and are shared wherever both
// tables agree. A caller calls by slot position, so member order is the contract and the
// assertions after the structs guard it. A registered callback has the signature below and
// receives the token's new data and its size.
typedef VOID (EFIAPI *PCD_PROTOCOL_CALLBACK) (const EFI_GUID *CallBackGuid, UINTN CallBackToken, VOID *TokenData,
                                             UINTN TokenDataSize);

// Returns nothing, so a caller that must know which SKU is in force reads it back through GetSku
// of the information tables.
typedef VOID (EFIAPI *PCD_PROTOCOL_SET_SKU) (UINTN SkuId);
// The getters return the value itself and have no status, so a failed read cannot be told from a
// value by the result alone. Pick the member whose width matches the token's own.
typedef UINT8 (EFIAPI *PCD_PROTOCOL_GET8) (UINTN TokenNumber);
typedef UINT16 (EFIAPI *PCD_PROTOCOL_GET16) (UINTN TokenNumber);
typedef UINT32 (EFIAPI *PCD_PROTOCOL_GET32) (UINTN TokenNumber);
typedef UINT64 (EFIAPI *PCD_PROTOCOL_GET64) (UINTN TokenNumber);
// Yields a pointer without a length; GetSize for the same token supplies the number of bytes
// behind it.
typedef VOID *(EFIAPI *PCD_PROTOCOL_GET_POINTER) (UINTN TokenNumber);
typedef BOOLEAN (EFIAPI *PCD_PROTOCOL_GET_BOOLEAN) (UINTN TokenNumber);
typedef UINTN (EFIAPI *PCD_PROTOCOL_GET_SIZE) (UINTN TokenNumber);
// The same number can exist in several token spaces, so here the GUID and the number together
// identify the token.
typedef UINT8 (EFIAPI *PCD_PROTOCOL_GET_EX_8) (const EFI_GUID *Guid, UINTN TokenNumber);
typedef UINT16 (EFIAPI *PCD_PROTOCOL_GET_EX_16) (const EFI_GUID *Guid, UINTN TokenNumber);
typedef UINT32 (EFIAPI *PCD_PROTOCOL_GET_EX_32) (const EFI_GUID *Guid, UINTN TokenNumber);
typedef UINT64 (EFIAPI *PCD_PROTOCOL_GET_EX_64) (const EFI_GUID *Guid, UINTN TokenNumber);
typedef VOID *(EFIAPI *PCD_PROTOCOL_GET_EX_POINTER) (const EFI_GUID *Guid, UINTN TokenNumber);
typedef BOOLEAN (EFIAPI *PCD_PROTOCOL_GET_EX_BOOLEAN) (const EFI_GUID *Guid, UINTN TokenNumber);
typedef UINTN (EFIAPI *PCD_PROTOCOL_GET_EX_SIZE) (const EFI_GUID *Guid, UINTN TokenNumber);
// Unlike the getters, the setters return a status, and a caller has to check it to know that the
// value was taken.
typedef EFI_STATUS (EFIAPI *PCD_PROTOCOL_SET8) (UINTN TokenNumber, UINT8 Value);
typedef EFI_STATUS (EFIAPI *PCD_PROTOCOL_SET16) (UINTN TokenNumber, UINT16 Value);
typedef EFI_STATUS (EFIAPI *PCD_PROTOCOL_SET32) (UINTN TokenNumber, UINT32 Value);
typedef EFI_STATUS (EFIAPI *PCD_PROTOCOL_SET64) (UINTN TokenNumber, UINT64 Value);
// SizeOfBuffer is a pointer because it works both ways: the caller passes the byte count of
// Buffer, and the callee can write a size back when the buffer does not fit the token. Pass a
// variable, and do not assume it is unchanged afterwards.
typedef EFI_STATUS (EFIAPI *PCD_PROTOCOL_SET_POINTER) (UINTN TokenNumber, UINTN *SizeOfBuffer, VOID *Buffer);
typedef EFI_STATUS (EFIAPI *PCD_PROTOCOL_SET_BOOLEAN) (UINTN TokenNumber, BOOLEAN Value);
typedef EFI_STATUS (EFIAPI *PCD_PROTOCOL_SET_EX_8) (const EFI_GUID *Guid, UINTN TokenNumber, UINT8 Value);
typedef EFI_STATUS (EFIAPI *PCD_PROTOCOL_SET_EX_16) (const EFI_GUID *Guid, UINTN TokenNumber, UINT16 Value);
typedef EFI_STATUS (EFIAPI *PCD_PROTOCOL_SET_EX_32) (const EFI_GUID *Guid, UINTN TokenNumber, UINT32 Value);
typedef EFI_STATUS (EFIAPI *PCD_PROTOCOL_SET_EX_64) (const EFI_GUID *Guid, UINTN TokenNumber, UINT64 Value);
typedef EFI_STATUS (EFIAPI *PCD_PROTOCOL_SET_EX_POINTER) (const EFI_GUID *Guid, UINTN TokenNumber,
                                                         UINTN *SizeOfBuffer, VOID *Buffer);
typedef EFI_STATUS (EFIAPI *PCD_PROTOCOL_SET_EX_BOOLEAN) (const EFI_GUID *Guid, UINTN TokenNumber, BOOLEAN Value);
// Cancelling takes the same three values as registering, so the caller must keep the token space,
// the number and the function pointer to undo a registration.
typedef EFI_STATUS (EFIAPI *PCD_PROTOCOL_CALLBACK_ONSET) (const EFI_GUID *Guid, UINTN TokenNumber,
                                                         PCD_PROTOCOL_CALLBACK CallBackFunction);
typedef EFI_STATUS (EFIAPI *PCD_PROTOCOL_CANCEL_CALLBACK) (const EFI_GUID *Guid, UINTN TokenNumber,
                                                          PCD_PROTOCOL_CALLBACK CallBackFunction);
// TokenNumber is both cursor and result: start with 0, pass the returned number back in, and stop
// when the call fails or yields 0 again.
typedef EFI_STATUS (EFIAPI *PCD_PROTOCOL_GET_NEXT_TOKEN) (const EFI_GUID *Guid, UINTN *TokenNumber);
// The extra level of indirection makes the GUID pointer the cursor: start with a NULL pointer and
// feed each result back to reach the next token space.
typedef EFI_STATUS (EFIAPI *PCD_PROTOCOL_GET_NEXT_TOKENSPACE) (const EFI_GUID **Guid);

#pragma pack(push, 1)
// The slots run 1 + 7 + 7 + 6 + 6 + 4 = 31: SetSku, plain getters, token-space getters, plain
// setters, token-space setters, then callbacks and enumeration. Setters number one fewer than
// getters because there is no member to set a size. Inserting or moving a member shifts every
// later slot and makes callers jump to the wrong function.
struct PCD_PROTOCOL {
  PCD_PROTOCOL_SET_SKU SetSku;

  PCD_PROTOCOL_GET8 Get8;
  PCD_PROTOCOL_GET16 Get16;
  PCD_PROTOCOL_GET32 Get32;
  PCD_PROTOCOL_GET64 Get64;
  PCD_PROTOCOL_GET_POINTER GetPtr;
  PCD_PROTOCOL_GET_BOOLEAN GetBool;
  PCD_PROTOCOL_GET_SIZE GetSize;

  // Slot 8 counting from 0, byte offset 64; from here the order of the seven plain getters repeats
  // with a GUID in front.
  PCD_PROTOCOL_GET_EX_8 Get8Ex;
  PCD_PROTOCOL_GET_EX_16 Get16Ex;
  PCD_PROTOCOL_GET_EX_32 Get32Ex;
  PCD_PROTOCOL_GET_EX_64 Get64Ex;
  PCD_PROTOCOL_GET_EX_POINTER GetPtrEx;
  PCD_PROTOCOL_GET_EX_BOOLEAN GetBoolEx;
  PCD_PROTOCOL_GET_EX_SIZE GetSizeEx;

  PCD_PROTOCOL_SET8 Set8;
  PCD_PROTOCOL_SET16 Set16;
  PCD_PROTOCOL_SET32 Set32;
  PCD_PROTOCOL_SET64 Set64;
  PCD_PROTOCOL_SET_POINTER SetPtr;
  PCD_PROTOCOL_SET_BOOLEAN SetBool;

  PCD_PROTOCOL_SET_EX_8 Set8Ex;
  PCD_PROTOCOL_SET_EX_16 Set16Ex;
  PCD_PROTOCOL_SET_EX_32 Set32Ex;
  PCD_PROTOCOL_SET_EX_64 Set64Ex;
  PCD_PROTOCOL_SET_EX_POINTER SetPtrEx;
  PCD_PROTOCOL_SET_EX_BOOLEAN SetBoolEx;

  // These last four have no plain variant; their one signature has a GUID parameter, and a plain
  // number is used with a NULL GUID.
  PCD_PROTOCOL_CALLBACK_ONSET CallbackOnSet;
  PCD_PROTOCOL_CANCEL_CALLBACK CancelCallback;
  PCD_PROTOCOL_GET_NEXT_TOKEN GetNextToken;
  PCD_PROTOCOL_GET_NEXT_TOKENSPACE GetNextTokenSpace;
};
#pragma pack(pop)
// Holds only where a function pointer takes 8 bytes, so a 32-bit build stops here.
static_assert (sizeof (PCD_PROTOCOL) == 31 * 8);
static_assert (OFFSET_OF (PCD_PROTOCOL, Get32) == 3 * 8);       // fourth slot
static_assert (OFFSET_OF (PCD_PROTOCOL, Get64) == 4 * 8);
static_assert (OFFSET_OF (PCD_PROTOCOL, GetSizeEx) == 14 * 8);  // fifteenth slot
static_assert (OFFSET_OF (PCD_PROTOCOL, Set32) == 17 * 8);      // eighteenth slot
static_assert (OFFSET_OF (PCD_PROTOCOL, GetNextTokenSpace) == 30 * 8);

// The PI form: every member takes the token space first (NULL for the
// plain numbers where PI allows it), SetSku first.
#include "pi/pcd_info.h"

// Same signature as PCD_PROTOCOL_GET_EX_SIZE; the separate name changes nothing in the call.
typedef UINTN (EFIAPI *EFI_PCD_PROTOCOL_GET_SIZE) (const EFI_GUID *Guid, UINTN TokenNumber);

#pragma pack(push, 1)
// Shares member names with PCD_PROTOCOL but not their signatures: Get32 here needs a GUID first,
// there only a number. Only SetSku and the last four have the same signature in both, and those
// four sit at other offsets, so a pointer to one table must never be used as the other.
struct EFI_PCD_PROTOCOL {
  PCD_PROTOCOL_SET_SKU SetSku;
  PCD_PROTOCOL_GET_EX_8 Get8;
  PCD_PROTOCOL_GET_EX_16 Get16;
  PCD_PROTOCOL_GET_EX_32 Get32;
  PCD_PROTOCOL_GET_EX_64 Get64;
  PCD_PROTOCOL_GET_EX_POINTER GetPtr;
  PCD_PROTOCOL_GET_EX_BOOLEAN GetBool;
  EFI_PCD_PROTOCOL_GET_SIZE GetSize;
  PCD_PROTOCOL_SET_EX_8 Set8;
  PCD_PROTOCOL_SET_EX_16 Set16;
  PCD_PROTOCOL_SET_EX_32 Set32;
  PCD_PROTOCOL_SET_EX_64 Set64;
  PCD_PROTOCOL_SET_EX_POINTER SetPtr;
  PCD_PROTOCOL_SET_EX_BOOLEAN SetBool;
  PCD_PROTOCOL_CALLBACK_ONSET CallbackOnSet;
  PCD_PROTOCOL_CANCEL_CALLBACK CancelCallback;
  PCD_PROTOCOL_GET_NEXT_TOKEN GetNextToken;
  PCD_PROTOCOL_GET_NEXT_TOKENSPACE GetNextTokenSpace;
};
#pragma pack(pop)
static_assert (sizeof (EFI_PCD_PROTOCOL) == 18 * 8);
static_assert (OFFSET_OF (EFI_PCD_PROTOCOL, GetSize) == 7 * 8);
// CallbackOnSet follows 1 + 7 + 6 = 14 slots, at byte 112; in PCD_PROTOCOL it is at 27 * 8 = 216.
static_assert (OFFSET_OF (EFI_PCD_PROTOCOL, CallbackOnSet) == 14 * 8);

// gPcdProtocolGuid and gEfiPcdProtocolGuid are in uefi/guids.h.

// Token information: by number, by token space, and the SKU in force.
typedef EFI_STATUS (EFIAPI *GET_PCD_INFO_PROTOCOL_GET_INFO) (UINTN TokenNumber, EFI_PCD_INFO *PcdInfo);
typedef EFI_STATUS (EFIAPI *GET_PCD_INFO_PROTOCOL_GET_INFO_EX) (const EFI_GUID *Guid, UINTN TokenNumber,
                                                              EFI_PCD_INFO *PcdInfo);
typedef UINTN (EFIAPI *GET_PCD_INFO_PROTOCOL_GET_SKU) (VOID);

// GetSku is the third slot here, at byte 16, but the second in EFI_GET_PCD_INFO_PROTOCOL, at byte
// 8.
struct GET_PCD_INFO_PROTOCOL {
  GET_PCD_INFO_PROTOCOL_GET_INFO GetInfo;
  GET_PCD_INFO_PROTOCOL_GET_INFO_EX GetInfoEx;
  GET_PCD_INFO_PROTOCOL_GET_SKU GetSku;
};
static_assert (sizeof (GET_PCD_INFO_PROTOCOL) == 24);

// Has only the token-space query, so its GetInfo has the signature of GetInfoEx above, not that of
// the GetInfo above.
struct EFI_GET_PCD_INFO_PROTOCOL {
  GET_PCD_INFO_PROTOCOL_GET_INFO_EX GetInfo;
  GET_PCD_INFO_PROTOCOL_GET_SKU GetSku;
};
static_assert (sizeof (EFI_GET_PCD_INFO_PROTOCOL) == 16);

// The two information tables differ in layout, so the GUID used for the lookup decides which
// struct the result may be read through.
inline constexpr EFI_GUID gGetPcdInfoProtocolGuid = {0x5BE40F57, 0xFA68, 0x4610, {0xBB, 0xBF, 0xE9, 0xC5, 0xFC, 0xDA, 0xD3, 0x65}};
inline constexpr EFI_GUID gEfiGetPcdInfoProtocolGuid = {0xFD0F4478, 0x0EFD, 0x461D, {0xBA, 0x2D, 0xE5, 0x8C, 0x45, 0xFD, 0x5F, 0x5E}};
