// Firmware side of the hardware-access seam (include/base/hw.h): each routine
// is the instruction itself.  Built for the firmware target only; the host
// build takes the same symbols from the emulated machine.
//
// Port, MSR and pause routines clobber memory so the compiler keeps memory
// accesses on the side of the instruction the source put them (a device may
// read a buffer the CPU just wrote, or change memory the CPU reads next).
#include "base/hw.h"

extern "C" {

UINT8 PortRead8 (UINT16 Port) {
  UINT8 Value;
  __asm__ __volatile__ ("inb %w1, %b0" : "=a" (Value) : "Nd" (Port) : "memory");
  return Value;
}

UINT16 PortRead16 (UINT16 Port) {
  UINT16 Value;
  __asm__ __volatile__ ("inw %w1, %w0" : "=a" (Value) : "Nd" (Port) : "memory");
  return Value;
}

UINT32 PortRead32 (UINT16 Port) {
  UINT32 Value;
  __asm__ __volatile__ ("inl %w1, %k0" : "=a" (Value) : "Nd" (Port) : "memory");
  return Value;
}

UINT8 PortWrite8 (UINT16 Port, UINT8 Value) {
  __asm__ __volatile__ ("outb %b0, %w1" : : "a" (Value), "Nd" (Port) : "memory");
  return Value;
}

UINT16 PortWrite16 (UINT16 Port, UINT16 Value) {
  __asm__ __volatile__ ("outw %w0, %w1" : : "a" (Value), "Nd" (Port) : "memory");
  return Value;
}

UINT32 PortWrite32 (UINT16 Port, UINT32 Value) {
  __asm__ __volatile__ ("outl %k0, %w1" : : "a" (Value), "Nd" (Port) : "memory");
  return Value;
}

// The string forms clear the direction flag themselves rather than trusting
// the caller's state, as a fault handler may have left it set.
VOID PortReadString8 (UINT16 Port, UINTN Count, VOID *Buffer) {
  __asm__ __volatile__ ("cld\n\trep insb" : "+D" (Buffer), "+c" (Count) : "d" (Port) : "memory", "cc");
}

VOID PortReadString16 (UINT16 Port, UINTN Count, VOID *Buffer) {
  __asm__ __volatile__ ("cld\n\trep insw" : "+D" (Buffer), "+c" (Count) : "d" (Port) : "memory", "cc");
}

VOID PortReadString32 (UINT16 Port, UINTN Count, VOID *Buffer) {
  __asm__ __volatile__ ("cld\n\trep insl" : "+D" (Buffer), "+c" (Count) : "d" (Port) : "memory", "cc");
}

VOID PortWriteString8 (UINT16 Port, UINTN Count, const VOID *Buffer) {
  __asm__ __volatile__ ("cld\n\trep outsb" : "+S" (Buffer), "+c" (Count) : "d" (Port) : "memory", "cc");
}

VOID PortWriteString16 (UINT16 Port, UINTN Count, const VOID *Buffer) {
  __asm__ __volatile__ ("cld\n\trep outsw" : "+S" (Buffer), "+c" (Count) : "d" (Port) : "memory", "cc");
}

VOID PortWriteString32 (UINT16 Port, UINTN Count, const VOID *Buffer) {
  __asm__ __volatile__ ("cld\n\trep outsl" : "+S" (Buffer), "+c" (Count) : "d" (Port) : "memory", "cc");
}

VOID CpuIdEx (UINT32 Leaf, UINT32 SubLeaf, UINT32 *Eax, UINT32 *Ebx, UINT32 *Ecx, UINT32 *Edx) {
  UINT32 A, B, C, D;
  __asm__ __volatile__ ("cpuid" : "=a" (A), "=b" (B), "=c" (C), "=d" (D) : "a" (Leaf), "c" (SubLeaf));
  if (Eax != NULL) {
    *Eax = A;
  }
  if (Ebx != NULL) {
    *Ebx = B;
  }
  if (Ecx != NULL) {
    *Ecx = C;
  }
  if (Edx != NULL) {
    *Edx = D;
  }
}

UINT64 MsrRead (UINT32 Index) {
  UINT32 Low, High;
  __asm__ __volatile__ ("rdmsr" : "=a" (Low), "=d" (High) : "c" (Index) : "memory");
  return ((UINT64) High << 32) | Low;
}

UINT64 MsrWrite (UINT32 Index, UINT64 Value) {
  __asm__ __volatile__ ("wrmsr"
                        :
                        : "c" (Index), "a" ((UINT32) Value), "d" ((UINT32) (Value >> 32))
                        : "memory");
  return Value;
}

VOID CpuPause (VOID) {
  __asm__ __volatile__ ("pause" : : : "memory");
}

VOID CpuBreakpoint (VOID) {
  __asm__ __volatile__ ("int3" : : : "memory");
}

VOID CpuDeadLoop (volatile UINTN *Counter) {
  while (*Counter == 0) {
    CpuPause ();
  }
}

// Only a debugger attached to the machine sees a failed assertion in
// firmware, and it sees it from the stop that follows.
VOID MachineAssertRaised (const CHAR8 *FileName, UINT64 LineNumber, const CHAR8 *Description) {
}

UINT32 MachineProcessorIndex (VOID) { return 0; }
VOID MachineTakeProcessor (UINT32) {}
}
