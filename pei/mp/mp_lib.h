// The multi-processor core's records: the per-processor information later
// phases read from the MP data HOB, the exchange block the AP start-up code
// reads, and the helpers of the start-up (time-outs on the PM timer, the
// wake-up buffer below 1 MiB, the order by APIC ID and the result HOBs).
#pragma once

#include "base/hw.h"
#include "foundation/pei/synchronization.h"
#include "pei/mp/microcode.h"
#include "pei/mp/mp_startup_code.h"
#include "pei/platform/mtrr.h"
#include "uefi/types.h"

#define AP_STACK_SIZE               0x8000
#define INIT_TO_SIPI_DELAY_US       10000
#define SIPI_TO_SIPI_DELAY_US       200
#define AP_FIRST_COUNT_TIMEOUT_US   50000
#define MP_STARTUP_SIGNAL           0x50415453u  // "STAP"
#define SEV_ES_AP_RESET_STACK_SIZE  128
#define MP_WAKEUP_BUFFER_LIMIT      0x100000u

// Offsets in the start-up code and the wake-up buffer.
#define AP_STARTUP_CODE_SIZE        0x255
#define AP_STARTUP_ENTRY64_OFFSET   0xA7
#define AP_STARTUP_ENTRY32_OFFSET   0x41
#define AP_REAL_MODE_SWITCH_SIZE    0x98
#define AP_REAL_MODE_SWITCH_OFFSET  0x255
// The exchange block follows the code, moved up from 0x2ED so that the two
// counters the APs change with locked instructions are 8-byte aligned.
#define AP_EXCHANGE_BLOCK_OFFSET    0x2F4

// The MP data HOB (8 bytes: the MP data record's address) and the
// microcode patch HOB.
inline constexpr EFI_GUID gMpDataHobGuid = {0x58EB6A19, 0x3699, 0x4C68, {0xA8, 0x36, 0xDA, 0xCD, 0x8E, 0xDC, 0xAD, 0x4A}};
inline constexpr EFI_GUID gMicrocodePatchHobGuid = {0xD178F11D, 0x8716, 0x418E, {0xA1, 0x31, 0x96, 0x7D, 0x2A, 0xC4, 0x28, 0x43}};

enum CPU_STATE : UINT32 { CpuStateIdle = 0, CpuStateReady = 1, CpuStateBusy = 2, CpuStateFinished = 3, CpuStateDisabled = 4 };
enum AP_INIT_STATE : UINTN { ApInitConfig = 1, ApInitReconfig = 2, ApInitDone = 3 };

#pragma pack(push, 1)
struct CPU_INFO_IN_HOB {
  UINT32 InitialApicId;
  UINT32 ApicId;
  UINT32 Health;       // the BIST value; 0 is healthy
  UINT64 ApTopOfStack;
};

struct MP_DESCRIPTOR_IMAGE {
  UINT16 Limit;
  UINT64 Base;
};

struct MP_FAR_POINTER {
  UINT32 Offset;
  UINT16 Selector;
};

// Read by the start-up code at fixed offsets.
struct MP_CPU_EXCHANGE_INFO {
  UINT64 StackStart;
  UINT64 StackSize;
  UINT64 CFunction;
  MP_DESCRIPTOR_IMAGE GdtrProfile;
  MP_DESCRIPTOR_IMAGE IdtrProfile;
  UINT64 BufferStart;
  UINT64 ModeOffset;
  UINT64 ApIndex;
  UINT64 CodeSegment;
  UINT64 DataSegment;
  UINT64 EnableExecuteDisable;
  UINT64 Cr3;
  UINT64 InitFlag;
  UINT64 CpuInfo;
  UINT64 NumApsExecuting;
  UINT64 CpuMpData;
  UINT64 InitializeFloatingPointUnits;
  MP_FAR_POINTER ModeTransitionMemory;
  MP_FAR_POINTER ModeHighMemory;
  UINT8 Enable5LevelPaging;
  UINT8 SevEsIsEnabled;
  UINT64 GhcbBase;
};

// The microcode patch HOB, followed by one UINT64 per processor.
struct EDKII_MICROCODE_PATCH_HOB {
  UINT64 MicrocodePatchAddress;
  UINT64 MicrocodePatchRegionSize;
  UINT32 ProcessorCount;
  UINT32 Padding;
};
#pragma pack(pop)
static_assert (sizeof (CPU_INFO_IN_HOB) == 20);
static_assert (sizeof (MP_CPU_EXCHANGE_INFO) == 162);
static_assert (OFFSET_OF (MP_CPU_EXCHANGE_INFO, GdtrProfile) == 24);
static_assert (OFFSET_OF (MP_CPU_EXCHANGE_INFO, IdtrProfile) == 34);
static_assert (OFFSET_OF (MP_CPU_EXCHANGE_INFO, BufferStart) == 44);
static_assert (OFFSET_OF (MP_CPU_EXCHANGE_INFO, ApIndex) == 60);
static_assert (OFFSET_OF (MP_CPU_EXCHANGE_INFO, Cr3) == 92);
static_assert (OFFSET_OF (MP_CPU_EXCHANGE_INFO, NumApsExecuting) == 116);
static_assert (OFFSET_OF (MP_CPU_EXCHANGE_INFO, ModeTransitionMemory) == 140);
static_assert (OFFSET_OF (MP_CPU_EXCHANGE_INFO, ModeHighMemory) == 146);
static_assert (OFFSET_OF (MP_CPU_EXCHANGE_INFO, Enable5LevelPaging) == 152);
static_assert (OFFSET_OF (MP_CPU_EXCHANGE_INFO, GhcbBase) == 154);
static_assert (sizeof (EDKII_MICROCODE_PATCH_HOB) == 24);
static_assert (AP_EXCHANGE_BLOCK_OFFSET >= AP_STARTUP_CODE_SIZE + AP_REAL_MODE_SWITCH_SIZE);
static_assert ((AP_EXCHANGE_BLOCK_OFFSET + OFFSET_OF (MP_CPU_EXCHANGE_INFO, ApIndex)) % 8 == 0);
static_assert ((AP_EXCHANGE_BLOCK_OFFSET + OFFSET_OF (MP_CPU_EXCHANGE_INFO, NumApsExecuting)) % 8 == 0);

// The registers an AP takes from the boot processor and keeps across its
// wake-ups: CR0, CR3, CR4, the debug registers (where CPUID 1 EDX bit 2
// reports them), GDTR, IDTR and the task register.  Cr3 is 0 in a set that
// was never saved.
struct CPU_VOLATILE_REGISTERS {
  UINTN Cr0, Cr3, Cr4;
  UINTN Dr0, Dr1, Dr2, Dr3, Dr6, Dr7;
  IA32_DESCRIPTOR Gdtr, Idtr;
  UINT16 Tr;
};

// Per-processor record (one per possible processor).
struct CPU_AP_DATA {
  SPIN_LOCK_CELL ApLock;
  volatile UINT32 *StartupApSignal;
  UINTN ApFunction;
  UINTN ApFunctionArgument;
  BOOLEAN CpuHealthy;
  volatile UINT32 State;
  BOOLEAN Waiting;
  BOOLEAN *Finished;
  UINT64 ExpectedTime, CurrentTime, TotalTime;
  UINT32 ProcessorSignature;
  UINT8 PlatformId;
  UINT64 MicrocodeEntryAddr;
  UINT32 MicrocodeRevision;
  CPU_VOLATILE_REGISTERS VolatileRegisters;
};

typedef VOID (EFIAPI *AP_PROCEDURE) (VOID *Argument);

// The MP data record (one per system), at the end of the MP buffer; APs
// find it right after their IDT copy.
struct CPU_MP_DATA {
  UINT64 CpuInfoInHob;        // CPU_INFO_IN_HOB array
  UINT32 CpuCount;
  UINT32 BspNumber;
  CPU_AP_DATA *CpuData;
  UINT64 MicrocodePatchAddress;
  UINT64 MicrocodePatchRegionSize;
  volatile UINT32 FinishedCount;   // APs done with the current request
  UINT64 CurrentTime, TotalTime, ExpectedTime;
  // The start-up.
  UINT32 MaxCpus;
  UINT32 BootCpuCount;             // 0 when unknown
  UINT64 Buffer;                   // the MP buffer: AP stacks first
  UINT64 CpuApStackSize;
  UINTN WakeupBuffer;              // all ones until one is found
  UINT8 *BackupBuffer;
  UINTN BackupBufferSize;
  volatile UINTN InitFlag;
  SPIN_LOCK_CELL MpLock;
  MP_CPU_EXCHANGE_INFO *ExchangeInfo;
  MP_DESCRIPTOR_IMAGE ApGdtr, ApIdtr;
  UINT64 ApCr3;
  UINT64 ApCr0, ApCr4;
  // What every AP takes over from the boot processor: its MTRRs and its
  // local APIC timer.
  BOOLEAN MtrrSupported;
  MTRR_SETTINGS MtrrTable;
  BOOLEAN TimerRecorded;
  UINT32 TimerInitialCount;
  UINTN TimerDivideValue;
  BOOLEAN TimerPeriodic;
  UINT8 TimerVector;
  // The S3 resume path: the record of the run this one took its processors
  // from, and in that record the one that took them.
  struct CPU_MP_DATA *OldCpuMpData;
  struct CPU_MP_DATA *NewCpuMpData;
  // A boot processor switch in progress, and the two sides' records.
  volatile BOOLEAN SwitchBspFlag;
  UINT32 NewBspNumber;
  CPU_EXCHANGE_ROLE_INFO BspInfo, ApInfo;
  // SEV-ES: the APs' GHCB area (two pages per processor) and the top of
  // their reset stacks below the wake-up buffer.
  BOOLEAN SevEsIsEnabled;
  UINT64 GhcbBase;
  UINTN SevEsApResetStackTop;
};

// Time-outs on the 24-bit PM timer.  CalculateTimeout returns the budget in
// ticks for TimeoutInMicroseconds (0: never expires) and reads the start
// time; CheckTimeout adds the ticks since *PreviousTime to *TotalTime and is
// TRUE once they exceed the budget.
UINT64 CalculateTimeout (UINTN TimeoutInMicroseconds, UINT64 *CurrentTime);
BOOLEAN CheckTimeout (UINT64 *PreviousTime, UINT64 *TotalTime, UINT64 Timeout);

// Brings the application processors under firmware control: counts them
// (at most MaxCpus; BootCpuCount, when not 0, is how many the hypervisor
// started), switches to x2APIC mode when their IDs need it, orders them by
// APIC ID, gives every AP the boot processor's microcode and MTRRs, and
// records the result in the MP data and microcode HOBs.  When the HOB list
// already holds an MP data HOB (the S3 resume path), the processors of that
// record are taken as they were, without counting them again, and the
// newest record of the chain is the one reused.  Under SEV-ES (SevEsActive)
// the APs take their GHCBs from GhcbBase and are started and parked through
// the hypervisor.  Returns the record, or NULL when there is no memory for
// it.
CPU_MP_DATA *MpInitializeWithLimits (UINT32 MaxCpus, UINT32 BootCpuCount, BOOLEAN SevEsActive = FALSE,
                                     UINT64 GhcbBase = 0);

// Runs Procedure (Argument) on every AP (not on the boot processor), woken
// by INIT-SIPI-SIPI, and waits (bounded) until each has finished.
VOID WakeUpAllAps (CPU_MP_DATA *CpuMpData, AP_PROCEDURE Procedure, VOID *Argument);

// The services' wake-ups.  Between PrepareApWakeup and RestoreApWakeup the
// wake-up buffer holds the start-up code; WakeUpAp starts Procedure on AP
// Number (none: the AP only parks again), WakeUpIdleAps on every AP marked
// Waiting; both wait (bounded) only until the APs they woke have left the
// start-up code.  ResetApToIdle re-initialises a stuck AP and leaves it idle
// (within the prepared window).
VOID PrepareApWakeup (CPU_MP_DATA *CpuMpData);
VOID RestoreApWakeup (CPU_MP_DATA *CpuMpData);
VOID WakeUpAp (CPU_MP_DATA *CpuMpData, UINT32 Number, AP_PROCEDURE Procedure, VOID *Argument);
VOID WakeUpIdleAps (CPU_MP_DATA *CpuMpData, AP_PROCEDURE Procedure, VOID *Argument);
VOID ResetApToIdle (CPU_MP_DATA *CpuMpData, UINT32 Number);

// The caller's processor number, by its initial APIC ID; FALSE when it is
// not in the list.
BOOLEAN FindProcessorNumber (const CPU_MP_DATA *CpuMpData, UINT32 *Number);

// The entry every AP reaches from the start-up code.
extern "C" VOID EFIAPI ApMainLoop (MP_CPU_EXCHANGE_INFO *ExchangeInfo, UINTN ApIndex);

// Spins until FinishedApLimit APs have finished or TimeLimit microseconds
// have passed (0: no limit).
VOID TimedWaitForApFinish (CPU_MP_DATA *CpuMpData, UINT32 FinishedApLimit, UINT32 TimeLimit);

// The highest 4 KiB-aligned buffer of WakeupBufferSize bytes (rounded up to
// 4 KiB) in usable system memory below 1 MiB that no memory allocation
// covers, searched in the HOB list; all ones when none fits.  Under SEV-ES
// the buffer also stays below *BelowAddress (when non-zero).
UINTN GetWakeupBuffer (const VOID *HobList, UINTN WakeupBufferSize, UINTN BelowAddress);

// Orders the processors by current APIC ID (their wake-up signals move with
// them) and finds the boot processor's new number.
VOID SortApicId (CPU_MP_DATA *CpuMpData, UINT32 BspInitialApicId);

// TRUE when the processors found need x2APIC mode: more than 255 of them, or
// an initial APIC ID above 254.
BOOLEAN NeedX2ApicMode (const CPU_MP_DATA *CpuMpData);

// This processor's volatile registers into Registers, and back; the debug
// registers go back only with RestoreDebugRegisters.  A task register that
// names no task-state descriptor of the restored GDT is left alone.
VOID SaveVolatileRegisters (CPU_VOLATILE_REGISTERS *Registers);
VOID RestoreVolatileRegisters (const CPU_VOLATILE_REGISTERS *Registers, BOOLEAN RestoreDebugRegisters);

// The set AP Number restores when woken: processor 0's (the boot
// processor's, saved at the start-up) while the APs are re-initialised,
// else its own, and processor 0's when it has none yet.
const CPU_VOLATILE_REGISTERS *ApVolatileRegisters (const CPU_MP_DATA *CpuMpData, UINT32 Number);

// The MP data HOB and the microcode patch HOB.
VOID BuildMpDataHob (const CPU_MP_DATA *CpuMpData);
VOID BuildMicrocodeCacheHob (const CPU_MP_DATA *CpuMpData);
