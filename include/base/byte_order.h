// Byte order: swaps, host/network conversions, and field types for wire and
// file layouts that hold a value in a fixed byte order at any alignment.
//
// A BE_UINT16 or BE_UINT32 member states in the layout itself that the wire
// carries it big-endian, and reads and writes through Get and Set, so no
// code can use the raw network-order value as a host number by mistake.
#pragma once

#include "uefi/types.h"

constexpr UINT16 SwapBytes16 (UINT16 Value) { return __builtin_bswap16 (Value); }
constexpr UINT32 SwapBytes32 (UINT32 Value) { return __builtin_bswap32 (Value); }
constexpr UINT64 SwapBytes64 (UINT64 Value) { return __builtin_bswap64 (Value); }

// x86-64 is little-endian: network order is the swapped host order.
constexpr UINT16 NTOHS (UINT16 Value) { return SwapBytes16 (Value); }
constexpr UINT16 HTONS (UINT16 Value) { return SwapBytes16 (Value); }
constexpr UINT32 NTOHL (UINT32 Value) { return SwapBytes32 (Value); }
constexpr UINT32 HTONL (UINT32 Value) { return SwapBytes32 (Value); }

// A value of type T stored most significant byte first, one-byte aligned.
template <typename T>
struct BYTE_ORDER_BE {
  UINT8 Bytes[sizeof (T)];

  constexpr T Get () const {
    T Value = 0;
    for (UINTN Index = 0; Index < sizeof (T); Index++) {
      Value = (T) ((Value << 8) | Bytes[Index]);
    }
    return Value;
  }
  constexpr VOID Set (T Value) {
    for (UINTN Index = sizeof (T); Index-- > 0;) {
      Bytes[Index] = (UINT8) Value;
      Value = (T) (Value >> 8);
    }
  }
};

// A value of type T stored least significant byte first, one-byte aligned.
template <typename T>
struct BYTE_ORDER_LE {
  UINT8 Bytes[sizeof (T)];

  constexpr T Get () const {
    T Value = 0;
    for (UINTN Index = sizeof (T); Index-- > 0;) {
      Value = (T) ((Value << 8) | Bytes[Index]);
    }
    return Value;
  }
  constexpr VOID Set (T Value) {
    for (UINTN Index = 0; Index < sizeof (T); Index++) {
      Bytes[Index] = (UINT8) Value;
      Value = (T) (Value >> 8);
    }
  }
};

typedef BYTE_ORDER_BE<UINT16> BE_UINT16;
typedef BYTE_ORDER_BE<UINT32> BE_UINT32;
typedef BYTE_ORDER_BE<UINT64> BE_UINT64;
typedef BYTE_ORDER_LE<UINT16> LE_UINT16;
typedef BYTE_ORDER_LE<UINT32> LE_UINT32;
typedef BYTE_ORDER_LE<UINT64> LE_UINT64;

static_assert (sizeof (BE_UINT16) == 2 && alignof (BE_UINT16) == 1);
static_assert (sizeof (BE_UINT32) == 4 && alignof (BE_UINT32) == 1);
static_assert (sizeof (BE_UINT64) == 8 && alignof (BE_UINT64) == 1);
static_assert (sizeof (LE_UINT16) == 2 && alignof (LE_UINT16) == 1);
static_assert (sizeof (LE_UINT32) == 4 && alignof (LE_UINT32) == 1);
static_assert (sizeof (LE_UINT64) == 8 && alignof (LE_UINT64) == 1);
static_assert (__is_trivially_copyable (BE_UINT32) && __is_standard_layout (BE_UINT32));
