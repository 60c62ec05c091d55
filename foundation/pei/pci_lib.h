// PCI configuration access through ports 0xCF8/0xCFC.  Each access runs
// with interrupts disabled and puts back the previous value of 0xCF8, so
// code interrupted between the address and the data write (or sharing the
// ports) is not disturbed.
#pragma once

#include "uefi/types.h"

// A configuration address: bus, device, function, register offset.
#define PCI_CFG_ADDRESS(Bus, Device, Function, Register) \
  (((UINTN) (Bus) << 20) | ((UINTN) (Device) << 15) | ((UINTN) (Function) << 12) | (UINTN) (Register))

UINT8 PciCfgRead8 (UINTN Address);
UINT16 PciCfgRead16 (UINTN Address);
UINT32 PciCfgRead32 (UINTN Address);
UINT8 PciCfgWrite8 (UINTN Address, UINT8 Value);
UINT32 PciCfgWrite32 (UINTN Address, UINT32 Value);
// Read, OR in OrData, write back; returns the value written.
UINT8 PciCfgOr8 (UINTN Address, UINT8 OrData);
