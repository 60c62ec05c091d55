// Base types shared by every image: the integer widths, the calling
// convention of every interface that crosses an image, the argument list of
// variadic routines, statuses, GUIDs and list nodes.
//
// Product code is freestanding; only compiler-provided headers are used.
#pragma once

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

typedef uint8_t UINT8;
typedef uint16_t UINT16;
typedef uint32_t UINT32;
typedef uint64_t UINT64;
typedef int8_t INT8;
typedef int16_t INT16;
typedef int32_t INT32;
typedef int64_t INT64;
typedef uint64_t UINTN;
typedef int64_t INTN;
typedef unsigned char BOOLEAN;
typedef char CHAR8;
typedef char16_t CHAR16;
typedef void VOID;

static_assert (sizeof (UINTN) == 8, "x86-64 only");
static_assert (sizeof (CHAR16) == 2, "CHAR16 is a UCS-2 code unit");

#define TRUE  ((BOOLEAN)(1 == 1))
#define FALSE ((BOOLEAN)(0 == 1))

#ifndef NULL
#define NULL nullptr
#endif

// Every interface that crosses an image uses the Microsoft x64 convention,
// on the host too, so a slot-width mistake shows up in host tests.
#define EFIAPI __attribute__ ((ms_abi))

// Argument lists of variadic EFIAPI routines: every argument is one 64-bit
// slot.  The print engine reads them only through these macros.
typedef __builtin_ms_va_list VA_LIST;
#define VA_START(Marker, Parameter) __builtin_ms_va_start (Marker, Parameter)
#define VA_ARG(Marker, TYPE)        __builtin_va_arg (Marker, TYPE)
#define VA_END(Marker)              __builtin_ms_va_end (Marker)
// An ms-ABI list is one pointer, so a copy is an assignment.  (GCC 12's
// __builtin_ms_va_copy copies a 24-byte System V list and overruns it.)
#define VA_COPY(Dest, Start)        ((VOID) ((Dest) = (Start)))

#define OFFSET_OF(TYPE, Field) ((UINTN) __builtin_offsetof (TYPE, Field))
#define ARRAY_SIZE(Array)      (sizeof (Array) / sizeof ((Array)[0]))

#define MAX_UINT8   ((UINT8) 0xFF)
#define MAX_UINT16  ((UINT16) 0xFFFF)
#define MAX_UINT32  ((UINT32) 0xFFFFFFFF)
#define MAX_UINT64  ((UINT64) 0xFFFFFFFFFFFFFFFFULL)
#define MAX_UINTN   MAX_UINT64
#define MAX_INT32   ((INT32) 0x7FFFFFFF)
#define MAX_INT64   ((INT64) 0x7FFFFFFFFFFFFFFFLL)
#define MAX_INTN    MAX_INT64
#define MAX_ADDRESS MAX_UINT64

typedef UINTN RETURN_STATUS;
typedef RETURN_STATUS EFI_STATUS;
typedef VOID *EFI_HANDLE;
typedef VOID *EFI_EVENT;
typedef UINTN EFI_TPL;
typedef UINT64 EFI_PHYSICAL_ADDRESS;
typedef UINT64 EFI_VIRTUAL_ADDRESS;
typedef UINT64 EFI_LBA;

struct EFI_GUID {
  UINT32 Data1;
  UINT16 Data2;
  UINT16 Data3;
  UINT8 Data4[8];
};
static_assert (sizeof (EFI_GUID) == 16);
static_assert (OFFSET_OF (EFI_GUID, Data2) == 4);
static_assert (OFFSET_OF (EFI_GUID, Data3) == 6);
static_assert (OFFSET_OF (EFI_GUID, Data4) == 8);

// Doubly linked, circular, intrusive list node.  A head is a node of the same
// type; an empty list is a head linked to itself.
struct LIST_NODE {
  LIST_NODE *ForwardLink;
  LIST_NODE *BackLink;
};
typedef LIST_NODE LIST_ENTRY;
static_assert (sizeof (LIST_NODE) == 16);
static_assert (OFFSET_OF (LIST_NODE, BackLink) == 8);

// Time record printed by "%t" and returned by the runtime services.
#pragma pack(push, 1)
struct EFI_TIME {
  UINT16 Year;
  UINT8 Month;
  UINT8 Day;
  UINT8 Hour;
  UINT8 Minute;
  UINT8 Second;
  UINT8 Pad1;
  UINT32 Nanosecond;
  INT16 TimeZone;
  UINT8 Daylight;
  UINT8 Pad2;
};
#pragma pack(pop)
static_assert (sizeof (EFI_TIME) == 16);
static_assert (OFFSET_OF (EFI_TIME, Nanosecond) == 8);
static_assert (OFFSET_OF (EFI_TIME, TimeZone) == 12);
static_assert (OFFSET_OF (EFI_TIME, Daylight) == 14);

struct EFI_IPv4_ADDRESS {
  UINT8 Addr[4];
};
struct EFI_IPv6_ADDRESS {
  UINT8 Addr[16];
};
static_assert (sizeof (EFI_IPv4_ADDRESS) == 4);
static_assert (sizeof (EFI_IPv6_ADDRESS) == 16);

// Recovers the record that embeds Field at Address.
#define BASE_CR(Address, TYPE, Field) ((TYPE *) ((CHAR8 *) (Address) - OFFSET_OF (TYPE, Field)))

#define SIGNATURE_16(A, B)                   ((A) | ((B) << 8))
#define SIGNATURE_32(A, B, C, D)             (SIGNATURE_16 (A, B) | (SIGNATURE_16 (C, D) << 16))
#define SIGNATURE_64(A, B, C, D, E, F, G, H) \
  (SIGNATURE_32 (A, B, C, D) | ((UINT64) (SIGNATURE_32 (E, F, G, H)) << 32))

#include "uefi/status.h"
