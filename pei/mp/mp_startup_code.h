// The AP start-up code copied into the wake-up buffer below 1 MiB: it runs
// from the SIPI in real mode, switches to protected and long mode with the
// boot processor's tables from the exchange block, picks its stack and calls
// the AP entry routine.  On the host the bytes are only data (they are run
// under an x86 emulator by the tests).
#pragma once

#include "uefi/types.h"

// The 16-bit protected-mode part that ends the real-mode switch: its offset
// in the wake-up buffer and its size.
#define AP_REAL_MODE_SWITCH_PM16_OFFSET 0x2CE
#define AP_REAL_MODE_SWITCH_PM16_SIZE   0x1F

// What the start-up code's address routine returns.
struct MP_ASSEMBLY_ADDRESS_MAP {
  UINT8 *RendezvousFunnelAddress;
  UINTN ModeEntryOffset;           // 0xA7, the 64-bit entry
  UINTN RendezvousFunnelSize;      // 0x255
  UINT8 *RelocateApLoopFuncAddress;
  UINTN RelocateApLoopFuncSize;    // 0x11D
  UINTN ModeTransitionOffset;      // 0x41, the 32-bit entry
  UINTN SwitchToRealSize;          // 0x98
  UINTN SwitchToRealOffset;        // 0x255
  UINTN SwitchToRealNoNxOffset;    // 0x214
  UINTN SwitchToRealPM16ModeOffset;  // 0x2CE
  UINTN SwitchToRealPM16ModeSize;    // 0x1F
};

VOID AsmGetAddressMap (MP_ASSEMBLY_ADDRESS_MAP *AddressMap);

// FNINIT, x87 control word 0x037F, CR4.OSFXSR and MXCSR 0x1F80 (firmware);
// nothing on the host.
extern "C" VOID EFIAPI InitializeFloatingPointUnits (VOID);

// The code itself: the start-up code (0x255 bytes) followed by the
// real-mode switch (0x98 bytes).
extern "C" const UINT8 ApStartupCode[];
extern "C" const UINT8 ApStartupCodeEnd[];

// The two sides of a role exchange between the boot processor and an AP:
// each saves its registers on its own stack, records where, and continues
// on the other's stack once the other has done the same.
#pragma pack(push, 1)
struct CPU_EXCHANGE_ROLE_INFO {
  volatile UINT8 State;  // 0, 1 when stored, 2 when the other has loaded it
  UINT8 Reserved0[7];
  UINT64 StackPointer;
  UINT16 GdtrLimit;      // the GDTR and IDTR images, as sgdt stores them
  UINT64 GdtrBase;
  UINT8 Reserved1[6];
  UINT16 IdtrLimit;
  UINT64 IdtrBase;
  UINT8 Reserved2[6];
};
#pragma pack(pop)
static_assert (sizeof (CPU_EXCHANGE_ROLE_INFO) == 48);
#define CPU_EXCHANGE_ROLE_STORED 1
#define CPU_EXCHANGE_ROLE_LOADED 2

// Pushes every general register, CR0, CR4 and the flags, stores them in
// MyInfo, waits for OthersInfo, takes the other's descriptor tables and
// stack, and returns where the other called it.  On the host the two
// processors' threads trade processors instead (mp_host_startup.cpp).
extern "C" VOID EFIAPI AsmExchangeRole (CPU_EXCHANGE_ROLE_INFO *MyInfo, CPU_EXCHANGE_ROLE_INFO *OthersInfo);

// The real-mode switch in the wake-up buffer (at AP_REAL_MODE_SWITCH_OFFSET),
// the way back to the start-up code of an SEV-ES AP the hypervisor released
// from its reset hold: Code16 and Code32 are a 16-bit and a 32-bit code
// selector of the current GDT, StackStart the AP's reset stack below 1 MiB.
typedef VOID (EFIAPI *AP_RESET_TO_REAL_MODE) (UINTN BufferStart, UINT16 Code16, UINT16 Code32, UINTN StackStart);

// Runs the copy at BufferStart.  Firmware only: on the host no AP comes here
// (asserted).
[[noreturn]] VOID AsmApResetToRealMode (UINTN BufferStart, UINT16 Code16, UINT16 Code32, UINTN StackStart);
