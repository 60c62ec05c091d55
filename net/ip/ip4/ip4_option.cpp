// Option checks and copies.
#include "net/ip/ip4/ip4_option.h"

#include "base/byte_reader.h"
#include "net/ip/ip4/ip4_common.h"
#include "net/ip/ip4/ip4_support.h"

// Walks a list of IPv4 options byte by byte, once to judge it and once to copy it. Both walks
// share the same framing: the end option stops them, a no-operation is a single byte, and any
// other option has a length that must be at least 2 and fit in what is left. Direction and route
// pointers matter only to the check.
BOOLEAN Ip4OptionsValid (const UINT8 *Option, UINT32 OptionLen, BOOLEAN Rcvd) {
  BYTE_READER Walk (Option, OptionLen);
  while (!Walk.AtEnd ()) {
    UINT8 Type = Walk.ReadU8 ();
    if (Type == IP4_OPTION_EOP) {
      return TRUE;
    }
    if (Type == IP4_OPTION_NOP) {
      continue;
    }
    // Every other option has a length byte counting the type and itself.
    if (!Walk.Has (1)) {
      return FALSE;
    }
    UINT8 Len = Walk.ReadU8 ();
    if ((Len < 2) || (Len - 2u > Walk.Remaining ())) {
      return FALSE;
    }
    BYTE_READER Body = Walk.Sub (Len - 2u);
    if ((Type == IP4_OPTION_LSRR) || (Type == IP4_OPTION_SSRR) || (Type == IP4_OPTION_RR)) {
      if ((Len < 3) || (((Len - 3) % 4) != 0)) {
        return FALSE;
      }
      UINT8 Point = Body.ReadU8 ();
      // The pointer counts from 1 at the type byte, so the first address slot is at 4 and each
      // next one 4 further. With length 7, both 4 and 8 pass and 12 is past the limit of 8.
      if ((Point > Len + 1) || ((Point % 4) != 0)) {
        return FALSE;
      }
      if ((Type == IP4_OPTION_LSRR) || (Type == IP4_OPTION_SSRR)) {
        if ((Rcvd && (Point != Len + 1)) || (!Rcvd && (Point != 4))) {
          return FALSE;
        }
      }
    }
  }
  return Walk.Ok ();
}

EFI_STATUS Ip4CopyOption (const UINT8 *Option, UINT32 OptionLen, BOOLEAN FirstFragment, UINT8 *Buffer,
                          UINT32 *BufferLen) {
  NET_CHECK ((Buffer != NULL) && (BufferLen != NULL), return EFI_INVALID_PARAMETER);
  *BufferLen = 0;
  if (OptionLen > IP4_MAX_OPTLEN) {
    return EFI_BUFFER_TOO_SMALL;
  }
  BYTE_READER Walk (Option, OptionLen);
  UINT32 Used = 0;
  while (!Walk.AtEnd ()) {
    const UINT8 *Start = Walk.Current ();
    UINT8 Type = Walk.ReadU8 ();
    if (Type == IP4_OPTION_EOP) {
      break;
    }
    if (Type == IP4_OPTION_NOP) {
      Buffer[Used++] = Type;
      continue;
    }
    UINT8 Len = Walk.ReadU8 ();
    if ((Len < 2) || !Walk.Skip (Len - 2u)) {
      return EFI_INVALID_PARAMETER;
    }
    if (FirstFragment || ((Type & IP4_OPTION_COPY_MASK) != 0)) {
      MemCopy (Buffer + Used, Start, Len);  // Used + Len <= OptionLen <= 40
      Used += Len;
    }
  }
  // With 5 bytes used, the end byte goes to index 5, two zeros follow and the length becomes 8. A
  // full 40 bytes needs no padding, so this never writes past the buffer.
  if ((Used % 4) != 0) {
    Buffer[Used] = IP4_OPTION_EOP;
    MemZero (Buffer + Used + 1, 3 - (Used % 4));
    Used += 4 - (Used % 4);
  }
  *BufferLen = Used;
  return EFI_SUCCESS;
}
