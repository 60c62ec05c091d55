// Port FIFO reads and writes of 8, 16 and 32-bit units.
//
// One repeated string instruction moves the whole count, except in an SEV
// guest without SEV-ES, where the hypervisor cannot see the guest's buffer:
// there every unit is moved by a single port access.
#include "foundation/base/io_fifo.h"

#include "base/hw.h"
#include "foundation/base/unaligned.h"

// A count of zero returns before the SEV query and touches no port. The choice between one string
// instruction and single accesses is made once per call and holds for the whole count.
VOID IoFifoRead8 (UINTN Port, UINTN Count, VOID *Buffer) {
  if (Count == 0) {
    return;
  }
  if (!SevStringIoMustUnroll ()) {
    PortReadString8 ((UINT16) Port, Count, Buffer);
    return;
  }
  UINT8 *Unit = (UINT8 *) Buffer;
  // Each port read takes the next unit from the FIFO, so the loop makes exactly Count reads and
  // stores them in ascending order.
  for (UINTN Index = 0; Index < Count; ++Index) {
    Unit[Index] = PortRead8 ((UINT16) Port);
  }
}

// Count is in units of 16 bits, so the buffer must hold Count * 2 bytes.
VOID IoFifoRead16 (UINTN Port, UINTN Count, VOID *Buffer) {
  if (Count == 0) {
    return;
  }
  if (!SevStringIoMustUnroll ()) {
    PortReadString16 ((UINT16) Port, Count, Buffer);
    return;
  }
  UINT8 *Unit = (UINT8 *) Buffer;
  for (UINTN Index = 0; Index < Count; ++Index) {
    // Unit is a byte pointer, hence the scaling by 2: unit 3 goes to bytes 6 and 7. The unaligned
    // store lets the buffer start at an odd address.
    WriteUnalignedU16 (Unit + Index * 2, PortRead16 ((UINT16) Port));
  }
}

VOID IoFifoRead32 (UINTN Port, UINTN Count, VOID *Buffer) {
  if (Count == 0) {
    return;
  }
  if (!SevStringIoMustUnroll ()) {
    PortReadString32 ((UINT16) Port, Count, Buffer);
    return;
  }
  UINT8 *Unit = (UINT8 *) Buffer;
  for (UINTN Index = 0; Index < Count; ++Index) {
    // Four bytes per unit, so unit 3 fills bytes 12 to 15.
    WriteUnalignedU32 (Unit + Index * 4, PortRead32 ((UINT16) Port));
  }
}

VOID IoFifoWrite8 (UINTN Port, UINTN Count, const VOID *Buffer) {
  if (Count == 0) {
    return;
  }
  if (!SevStringIoMustUnroll ()) {
    PortWriteString8 ((UINT16) Port, Count, Buffer);
    return;
  }
  const UINT8 *Unit = (const UINT8 *) Buffer;
  // Ascending order matters here as well, because the device receives the units in the order of
  // the port writes.
  for (UINTN Index = 0; Index < Count; ++Index) {
    PortWrite8 ((UINT16) Port, Unit[Index]);
  }
}

VOID IoFifoWrite16 (UINTN Port, UINTN Count, const VOID *Buffer) {
  if (Count == 0) {
    return;
  }
  if (!SevStringIoMustUnroll ()) {
    PortWriteString16 ((UINT16) Port, Count, Buffer);
    return;
  }
  const UINT8 *Unit = (const UINT8 *) Buffer;
  for (UINTN Index = 0; Index < Count; ++Index) {
    // The unaligned load puts no alignment demand on the caller's buffer, as in the matching read.
    PortWrite16 ((UINT16) Port, ReadUnalignedU16 (Unit + Index * 2));
  }
}

VOID IoFifoWrite32 (UINTN Port, UINTN Count, const VOID *Buffer) {
  if (Count == 0) {
    return;
  }
  if (!SevStringIoMustUnroll ()) {
    PortWriteString32 ((UINT16) Port, Count, Buffer);
    return;
  }
  const UINT8 *Unit = (const UINT8 *) Buffer;
  for (UINTN Index = 0; Index < Count; ++Index) {
    PortWrite32 ((UINT16) Port, ReadUnalignedU32 (Unit + Index * 4));
  }
}
