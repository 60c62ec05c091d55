// Records shared by the exception handler's installation and its common
// handler.  Private to Corewake.
#pragma once

#include "foundation/pei/synchronization.h"
#include "pei/mp/exception_handler.h"

// One per vector 0-31; the table starts as all 0xFF bytes, so an attribute
// of 0xFFFFFFFF means "no hand-off entry".
struct RESERVED_VECTOR_DATA {
  SPIN_LOCK_CELL Lock;
  UINT32 ApicId;        // processor inside a hook-after sequence, or all ones
  UINT32 Attribute;
  UINTN OldHandler;
  UINT64 OldSs, OldRsp, OldRflags, OldCs, OldRip, ExceptionData;
  UINT8 HookAfterStub[16];
};

#define EXCEPTION_ATTRIBUTE_NONE 0xFFFFFFFFu

struct EXCEPTION_HANDLER_DATA {
  UINT64 IdtEntryCount;
  SPIN_LOCK_CELL DisplayLock;
  RESERVED_VECTOR_DATA *ReservedVectors;
  VOID *ExternalInterruptHandler;  // none in PEI
  // The HOB list when the handlers were installed: it tells the image lookup
  // which addresses are memory and which are devices.  NULL when unknown.
  const VOID *HobList;
};

// The handler data installed in the current IDT (through gate 0), or NULL
// when the firmware's handlers are not installed.
EXCEPTION_HANDLER_DATA *ExceptionHandlerDataFromIdt (VOID);

// Prints the image containing the faulting address (or that there is none)
// on COM1.  Reads only pages that are present and are memory.
VOID DumpModuleImageInfo (UINTN CurrentEip, const VOID *HobList);

// The serial printer of the report: formats into a 256-byte buffer and
// writes it to COM1 byte by byte.
VOID EFIAPI ExceptionSerialPrint (const CHAR8 *Format, ...);

// Copies Size bytes at linear Address into Buffer when every page they touch
// is present in the current page tables and (with a HOB list) is system
// memory or a firmware device.  FALSE, reading nothing, otherwise.
BOOLEAN ExceptionSafeRead (UINTN Address, UINTN Size, VOID *Buffer, const VOID *HobList);
