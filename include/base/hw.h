// The lowest hardware-access routines: the only code that differs between the
// firmware build and the host build.
//
// In firmware each routine is one or a few instructions (foundation/base/x64).
// On the host the same symbols are provided by the emulated machine
// (platform/machine), since a Linux process cannot execute port I/O, MSR or
// descriptor-table instructions.  Everything above this seam is shared.
#pragma once

#include "uefi/types.h"

extern "C" {

// Single port accesses (in / out).  Each returns the value read or written.
UINT8 PortRead8 (UINT16 Port);
UINT16 PortRead16 (UINT16 Port);
UINT32 PortRead32 (UINT16 Port);
UINT8 PortWrite8 (UINT16 Port, UINT8 Value);
UINT16 PortWrite16 (UINT16 Port, UINT16 Value);
UINT32 PortWrite32 (UINT16 Port, UINT32 Value);

// Repeated string port accesses (cld; rep ins / rep outs) of Count units.
VOID PortReadString8 (UINT16 Port, UINTN Count, VOID *Buffer);
VOID PortReadString16 (UINT16 Port, UINTN Count, VOID *Buffer);
VOID PortReadString32 (UINT16 Port, UINTN Count, VOID *Buffer);
VOID PortWriteString8 (UINT16 Port, UINTN Count, const VOID *Buffer);
VOID PortWriteString16 (UINT16 Port, UINTN Count, const VOID *Buffer);
VOID PortWriteString32 (UINT16 Port, UINTN Count, const VOID *Buffer);

// CPUID with a sub-leaf; every output pointer may be NULL.
VOID CpuIdEx (UINT32 Leaf, UINT32 SubLeaf, UINT32 *Eax, UINT32 *Ebx, UINT32 *Ecx, UINT32 *Edx);

// rdmsr / wrmsr.  The write returns the value written.
UINT64 MsrRead (UINT32 Index);
UINT64 MsrWrite (UINT32 Index, UINT64 Value);

// Spin-loop hint.
VOID CpuPause (VOID);

// int3: the shell's way of stopping at a failed assertion.
VOID CpuBreakpoint (VOID);

// Waits while *Counter is 0, with a pause hint per turn: the end of a failed
// assertion outside the shell.  Only a debugger that writes the counter lets
// it return.
VOID CpuDeadLoop (volatile UINTN *Counter);

// Tells the machine that an assertion failed, before the image stops.  In
// firmware nothing sees it but a debugger; the emulated machine uses it to
// report the text and to decide whether the stop returns.
VOID MachineAssertRaised (const CHAR8 *FileName, UINT64 LineNumber, const CHAR8 *Description);
}
