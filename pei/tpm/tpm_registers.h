// The TPM register block at 0xFED40000 and the routines both TPM modules
// share: the interface-type probe, register waits, locality requests and
// the burst count.  Every wait is bounded by its time-out.
#pragma once

#include "uefi/types.h"

inline constexpr UINTN kTpmBase = 0xFED40000;
inline constexpr UINTN kTpmBlockSize = 0x5000;

// TIS / FIFO registers.
inline constexpr UINTN kTisAccess = 0x00;
inline constexpr UINTN kTisInterfaceCapability = 0x14;
inline constexpr UINTN kTisStatus = 0x18;
inline constexpr UINTN kTisBurstCount = 0x19;
inline constexpr UINTN kTisDataFifo = 0x24;
inline constexpr UINTN kTisInterfaceId = 0x30;

// CRB registers.
inline constexpr UINTN kCrbLocalityControl = 0x08;
inline constexpr UINTN kCrbLocalityStatus = 0x0C;
inline constexpr UINTN kCrbControlRequest = 0x40;
inline constexpr UINTN kCrbControlStatus = 0x44;
inline constexpr UINTN kCrbControlCancel = 0x48;
inline constexpr UINTN kCrbControlStart = 0x4C;
inline constexpr UINTN kCrbCommandSize = 0x58;
inline constexpr UINTN kCrbCommandAddressLow = 0x5C;
inline constexpr UINTN kCrbCommandAddressHigh = 0x60;
inline constexpr UINTN kCrbResponseSize = 0x64;
inline constexpr UINTN kCrbResponseAddress = 0x68;
inline constexpr UINTN kCrbDataBuffer = 0x80;
inline constexpr UINT32 kCrbDataBufferSize = 0xF80;

inline constexpr UINT32 kCrbRequestCommandReady = 0x01;
inline constexpr UINT32 kCrbRequestGoIdle = 0x02;
inline constexpr UINT32 kCrbStatusIdle = 0x02;

// Status bits.
inline constexpr UINT8 kTisStsValid = 0x80;
inline constexpr UINT8 kTisStsReady = 0x40;
inline constexpr UINT8 kTisStsGo = 0x20;
inline constexpr UINT8 kTisStsDataAvail = 0x10;
inline constexpr UINT8 kTisStsExpect = 0x08;
inline constexpr UINT32 kTisStsCancel = 0x01000000;

// Access bits.
inline constexpr UINT8 kTisAccessValid = 0x80;
inline constexpr UINT8 kTisAccessActiveLocality = 0x20;
inline constexpr UINT8 kTisAccessRequestUse = 0x02;

// Interface types, as kept in token 8.
enum TPM_INTERFACE_TYPE : UINT8 {
  TpmInterfaceTis = 0,
  TpmInterfaceFifo = 1,
  TpmInterfaceCrb = 2,
  TpmInterfaceNone = 3,
  TpmInterfaceUnknown = 0xFF,
};

// Time-outs in microseconds.
inline constexpr UINTN kTisTimeoutA = 750000;
inline constexpr UINTN kTisTimeoutB = 2000000;
inline constexpr UINTN kTisTimeoutC = 200000;
inline constexpr UINTN kTisTimeoutMax = 90000000;
inline constexpr UINTN kTpmPollInterval = 30;
inline constexpr UINTN kTpmPollTries = 25000;

// Tokens of the TPM modules (PEI local numbers).
inline constexpr UINTN kPcdTpmInterfaceType = 8;
inline constexpr UINTN kPcdCrbIdleBypass = 9;
inline constexpr UINTN kPcdTpmInstanceGuid = 13;

UINTN TpmRegister (UINTN Offset);

// True when ACCESS reads 0xFF: nothing answers at the block.
BOOLEAN TpmAbsent (VOID);

TPM_INTERFACE_TYPE TpmProbeInterfaceType (VOID);

// Bit 9 of INTERFACE_ID: the CRB may skip the idle state between commands.
UINT8 TpmCrbIdleBypass (VOID);

// Tokens 8 and 9 settled from the hardware when they are still unknown.
VOID TpmSettleInterfaceTokens (VOID);

// Polls the register (8 or 32 bits wide) every 30 microseconds until every
// bit of BitSet is set and every bit of BitClear clear.
EFI_STATUS TisWaitRegisterBits8 (UINTN Register, UINT8 BitSet, UINT8 BitClear, UINTN TimeOut);
EFI_STATUS TisWaitRegisterBits32 (UINTN Register, UINT32 BitSet, UINT32 BitClear, UINTN TimeOut);

EFI_STATUS TisRequestUseTpm (UINTN Base);
EFI_STATUS TisReadBurstCount (UINT16 *BurstCount);

// Requests locality 0 of a CRB interface; TRUE once granted.
BOOLEAN CrbRequestLocality (VOID);

// Big-endian fields of TPM commands and responses.
inline UINT16 TpmBe16 (const UINT8 *P) { return (UINT16) ((P[0] << 8) | P[1]); }
inline UINT32 TpmBe32 (const UINT8 *P) {
  return ((UINT32) P[0] << 24) | ((UINT32) P[1] << 16) | ((UINT32) P[2] << 8) | P[3];
}
inline VOID TpmPutBe16 (UINT8 *P, UINT16 V) {
  P[0] = (UINT8) (V >> 8);
  P[1] = (UINT8) V;
}
inline VOID TpmPutBe32 (UINT8 *P, UINT32 V) {
  P[0] = (UINT8) (V >> 24);
  P[1] = (UINT8) (V >> 16);
  P[2] = (UINT8) (V >> 8);
  P[3] = (UINT8) V;
}

inline constexpr UINT32 kTpmResponseHeaderSize = 10;

// Why a response was refused, for the one debug line that names it.
enum class TPM_RESPONSE_REFUSAL : UINT8 { None, TagError, SizeTooSmall, SizeTooLarge };

// Dumps Size bytes as "%02x " at the verbose level after Title; with
// Abridge, more than 256 bytes show as the first 64, "...... " and the
// last 32.
VOID TpmDumpBytes (const CHAR8 *Title, const UINT8 *Bytes, UINTN Size, BOOLEAN Abridge);

// Sends Size bytes through the FIFO in bursts of the burst count.
EFI_STATUS TisWriteFifo (const UINT8 *Bytes, UINTN Size);
// Reads Size bytes from the FIFO in bursts of the burst count.
EFI_STATUS TisReadFifo (UINT8 *Bytes, UINTN Size);
