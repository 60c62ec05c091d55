// Debug output and assertions: messages formatted into a 512-byte buffer and
// written to the hypervisor's debug console (port 0x402), and the live
// assertions of this debug build.
#pragma once

#include "uefi/types.h"

// Message levels (bit flags).
#define DEBUG_INIT     0x00000001
#define DEBUG_WARN     0x00000002
#define DEBUG_LOAD     0x00000004
#define DEBUG_FS       0x00000008
#define DEBUG_INFO     0x00000040
#define DEBUG_DISPATCH 0x00000080
#define DEBUG_MTRR     0x00200000
#define DEBUG_VERBOSE  0x00400000
#define DEBUG_ERROR    0x80000000

// Levels that produce output.
#define DEBUG_ENABLED_LEVELS 0x8040004FU

#define DEBUG_PORT            0x402
#define DEBUG_PORT_PROBE_BYTE 0xE9
#define DEBUG_MESSAGE_BUFFER  512

// Formats Format (ASCII, print-engine dialect) and writes it to the debug port
// when the port is present.  Messages whose level has no enabled bit are
// dropped.
VOID EFIAPI DebugMessage (UINTN ErrorLevel, const CHAR8 *Format, ...);

// Body of DebugMessage for an argument list already started.
VOID EFIAPI DebugMessageMarker (UINTN ErrorLevel, const CHAR8 *Format, VA_LIST Marker);

// Reports "ASSERT %a(%Lu): %a\n" and stops the image: a breakpoint in the
// shell, an endless wait elsewhere.  Returns only if a debugger lets it.
VOID EFIAPI AssertReport (const CHAR8 *FileName, UINTN LineNumber, const CHAR8 *Description);

// TRUE when the first read of port 0x402 returned 0xE9.  The port is read
// once per image.
BOOLEAN EFIAPI DebugPortPresent (VOID);

BOOLEAN EFIAPI DebugOutputEnabled (VOID);
BOOLEAN EFIAPI DebugCodeBlocksEnabled (VOID);

// How a failed assertion stops this image.  The library's default is the
// endless wait; the shell image defines its own gAssertStopsAtBreakpoint as
// TRUE, which takes the place of the library's definition at link time.
extern "C" const BOOLEAN gAssertStopsAtBreakpoint;

#define DEBUG(Expression)            \
  do {                               \
    if (DebugOutputEnabled ()) {     \
      DebugMessage Expression;       \
    }                                \
  } while (FALSE)

// An assertion whose reported text is given explicitly, for checks whose
// source form differs from the text the system reports.
//
// The switch is asked only once the check has failed: it has no effects and
// always answers TRUE, and asking it first would cost a call per check.
#define ASSERT_AS(Expression, Text)                 \
  do {                                              \
    if (!(Expression)) {                            \
      if (DebugOutputEnabled ()) {                  \
        AssertReport (__FILE__, __LINE__, (Text));  \
      }                                             \
    }                                               \
  } while (FALSE)

#define ASSERT(Expression) ASSERT_AS (Expression, #Expression)

#define ASSERT_EFI_ERROR(StatusParameter)                                              \
  do {                                                                                 \
    if (DebugOutputEnabled ()) {                                                       \
      EFI_STATUS AssertStatus_ = (StatusParameter);                                    \
      if (EFI_ERROR (AssertStatus_)) {                                                 \
        DebugMessage (DEBUG_ERROR, "\nASSERT_EFI_ERROR (Status = %r)\n", AssertStatus_); \
        AssertReport (__FILE__, __LINE__, "!(((INTN)(RETURN_STATUS)(Status)) < 0)");   \
      }                                                                                \
    }                                                                                  \
  } while (FALSE)

// Statements that exist only for debugging.
#define DEBUG_CODE_BEGIN()  do { if (DebugCodeBlocksEnabled ()) { UINT8 DebugCodeLocal_
#define DEBUG_CODE_END()    DebugCodeLocal_ = 0; (VOID) DebugCodeLocal_; } } while (FALSE)

// Record recovery from an embedded field, checking the record's signature.
#define CR(Record, TYPE, Field, TestSignature)                                           \
  (DebugCodeBlocksEnabled () && (BASE_CR (Record, TYPE, Field)->Signature != (TestSignature)) \
     ? (AssertReport (__FILE__, __LINE__, "CR has Bad Signature"), BASE_CR (Record, TYPE, Field)) \
     : BASE_CR (Record, TYPE, Field))
