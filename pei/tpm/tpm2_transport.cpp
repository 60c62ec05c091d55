// The dumps never show a HierarchyChangeAuth nor the answer to a
// GetRandom: they carry the new platform authorisation, which must not
// reach the debug port.
#include "pei/tpm/tpm2_transport.h"

#include "base/hw.h"
#include "foundation/base/memory.h"
#include "foundation/debug/debug.h"
#include "foundation/pei/pcd_lib.h"
#include "pei/tpm/tpm_registers.h"

namespace {

// A command starts with a 2-byte tag, a 4-byte size and the 4-byte code, hence offset 6. A command
// too short for that gives 0, which matches neither of the codes treated as secret.
UINT32 CommandCode (const UINT8 *Command, UINT32 Size) {
  return (Size >= kTpmResponseHeaderSize) ? TpmBe32 (Command + 6) : 0;
}

VOID DumpCommand (const CHAR8 *Title, const UINT8 *Command, UINT32 Size) {
  if (CommandCode (Command, Size) == kTpmCcHierarchyChangeAuth) {
    DEBUG ((DEBUG_VERBOSE, "%a(HierarchyChangeAuth, not shown)\n", Title));
    return;
  }
  TpmDumpBytes (Title, Command, Size, TRUE);
}

// A response does not name the command it answers, so the caller has to derive Secret from the
// command it sent.
VOID DumpResponse (const CHAR8 *Title, BOOLEAN Secret, const UINT8 *Response, UINT32 Size) {
  if (Secret) {
    DEBUG ((DEBUG_VERBOSE, "%a(random bytes, not shown)\n", Title));
    return;
  }
  TpmDumpBytes (Title, Response, Size, TRUE);
}

// The checks of a response header before anything more is read: a size
// below the header would make "the rest" wrap around, one above the buffer
// would overrun it.
EFI_STATUS CheckHeader (const CHAR8 *Who, const UINT8 *Header, UINT32 BufferSize, UINT32 *Size) {
  UINT16 Tag = TpmBe16 (Header);
  // The tag is tested before the size is read; on this path the caller's Size stays at 0.
  if (Tag == 0x00C4) {
    DEBUG ((DEBUG_ERROR, "TPM2: TPM_ST_RSP error - %x\n", Tag));
    return EFI_UNSUPPORTED;
  }
  *Size = TpmBe32 (Header + 2);
  // With a size of 6, for example, 6 - 10 would wrap to 0xFFFFFFFC bytes still to be read.
  if (*Size < kTpmResponseHeaderSize) {
    DEBUG ((DEBUG_ERROR, "%a: response refused (size %u below the header)\n", Who, *Size));
    return EFI_DEVICE_ERROR;
  }
  if (*Size > BufferSize) {
    return EFI_BUFFER_TOO_SMALL;
  }
  return EFI_SUCCESS;
}

// Runs one command through the FIFO. The TPM must already be ready for a command, and the caller
// writes the ready bit again afterwards whatever the result, so the early returns here need no
// clean-up. ResponseSize holds the room in Response on entry and is replaced by the length only on
// success.
EFI_STATUS TisExchange (const UINT8 *Command, UINT32 CommandSize, UINT8 *Response, UINT32 *ResponseSize) {
  if (EFI_ERROR (TisWriteFifo (Command, CommandSize))) {
    return EFI_DEVICE_ERROR;
  }
  // Waits until Expect is clear with the status valid. A TPM that still expects bytes was promised
  // a longer command by the size field than CommandSize delivered.
  if (EFI_ERROR (TisWaitRegisterBits8 (TpmRegister (kTisStatus), kTisStsValid, kTisStsExpect, kTisTimeoutA))) {
    DEBUG ((DEBUG_ERROR, "Tpm2 The send buffer too small!\n"));
    return EFI_BUFFER_TOO_SMALL;
  }
  MmioWrite8 (TpmRegister (kTisStatus), kTisStsGo);
  UINT8 Done = kTisStsValid | kTisStsDataAvail;
  // On a timeout the command is cancelled and gets one more, bounded wait. If a response turns up
  // after all, it is read like any other, and its response code tells the caller how the command
  // ended.
  if (EFI_ERROR (TisWaitRegisterBits8 (TpmRegister (kTisStatus), Done, 0, kTisTimeoutMax))) {
    DEBUG ((DEBUG_ERROR, "Wait for Tpm2 response data time out. Trying to cancel the command!!\n"));
    MmioWrite32 (TpmRegister (kTisStatus), kTisStsCancel);
    if (EFI_ERROR (TisWaitRegisterBits8 (TpmRegister (kTisStatus), Done, 0, kTisTimeoutB))) {
      return EFI_DEVICE_ERROR;
    }
  }
  // The header goes to a local buffer first, so Response stays untouched until the size has been
  // checked against it.
  UINT8 Header[kTpmResponseHeaderSize];
  if (EFI_ERROR (TisReadFifo (Header, sizeof (Header)))) {
    return EFI_DEVICE_ERROR;
  }
  // Harmless even for GetRandom: the header holds only tag, size and response code.
  TpmDumpBytes ("Tpm2TisTpmCommand ReceiveHeader - ", Header, sizeof (Header), FALSE);
  UINT32 Size = 0;
  EFI_STATUS Status = CheckHeader ("Tpm2TisTpmCommand", Header, *ResponseSize, &Size);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  // Reading the FIFO consumed these bytes, so they are copied here and only the rest is read
  // below.
  MemCopy (Response, Header, sizeof (Header));
  if (EFI_ERROR (TisReadFifo (Response + sizeof (Header), Size - sizeof (Header)))) {
    return EFI_DEVICE_ERROR;
  }
  *ResponseSize = Size;
  DumpResponse ("Tpm2TisTpmCommand Receive - ", CommandCode (Command, CommandSize) == kTpmCcGetRandom, Response, Size);
  return EFI_SUCCESS;
}

// Runs one command through the CRB registers: leave idle, fill the buffer, start, wait, read back.
// CommandSize must not exceed the device's buffer, which the caller checks. Sending the TPM back
// to idle, where that is needed, is also left to the caller.
EFI_STATUS CrbExchange (const UINT8 *Command, UINT32 CommandSize, UINT8 *Response, UINT32 *ResponseSize,
                        BOOLEAN IdleBypass) {
  // Without the bypass the TPM has to be idle before it is asked to become ready. With it the TPM
  // may still be in the ready state from the last command, so idle is not waited for.
  if (!IdleBypass && ((MmioRead32 (TpmRegister (kCrbControlStatus)) & kCrbStatusIdle) == 0)) {
    if (EFI_ERROR (TisWaitRegisterBits32 (TpmRegister (kCrbControlStatus), kCrbStatusIdle, 0, kTisTimeoutC))) {
      return EFI_DEVICE_ERROR;
    }
  }
  MmioWrite32 (TpmRegister (kCrbControlRequest), kCrbRequestCommandReady);
  // Two conditions must hold: the TPM has cleared the request bit, and its idle status is gone.
  if (EFI_ERROR (TisWaitRegisterBits32 (TpmRegister (kCrbControlRequest), 0, kCrbRequestCommandReady, kTisTimeoutC)) ||
      EFI_ERROR (TisWaitRegisterBits32 (TpmRegister (kCrbControlStatus), 0, kCrbStatusIdle, kTisTimeoutC))) {
    return EFI_DEVICE_ERROR;
  }
  for (UINT32 Index = 0; Index < CommandSize; Index++) {
    MmioWrite8 (TpmRegister (kCrbDataBuffer) + Index, Command[Index]);
  }
  // Command and response share one buffer, so the answer overwrites the command from its first
  // byte on.
  UINT32 BufferAddress = (UINT32) TpmRegister (kCrbDataBuffer);
  MmioWrite32 (TpmRegister (kCrbCommandAddressHigh), 0);
  MmioWrite32 (TpmRegister (kCrbCommandAddressLow), BufferAddress);
  MmioWrite32 (TpmRegister (kCrbCommandSize), kCrbDataBufferSize);
  MmioWrite32 (TpmRegister (kCrbResponseAddress), BufferAddress);
  MmioWrite32 (TpmRegister (kCrbResponseAddress) + 4, 0);
  MmioWrite32 (TpmRegister (kCrbResponseSize), kCrbDataBufferSize);
  MmioWrite32 (TpmRegister (kCrbControlStart), 1);
  // The TPM clears the start bit when it is done. After a timeout the command is cancelled, and if
  // the bit clears within the second wait the response is read as usual.
  if (EFI_ERROR (TisWaitRegisterBits32 (TpmRegister (kCrbControlStart), 0, 1, kTisTimeoutMax))) {
    MmioWrite32 (TpmRegister (kCrbControlCancel), 1);
    EFI_STATUS Status = TisWaitRegisterBits32 (TpmRegister (kCrbControlStart), 0, 1, kTisTimeoutB);
    // Written before the result is looked at, so that the cancel request is withdrawn on both
    // paths and cannot hit the next command.
    MmioWrite32 (TpmRegister (kCrbControlCancel), 0);
    if (EFI_ERROR (Status)) {
      return EFI_DEVICE_ERROR;
    }
  }
  UINT8 Header[kTpmResponseHeaderSize];
  for (UINT32 Index = 0; Index < sizeof (Header); Index++) {
    Header[Index] = MmioRead8 (TpmRegister (kCrbDataBuffer) + Index);
  }
  TpmDumpBytes ("PtpCrbTpmCommand ReceiveHeader - ", Header, sizeof (Header), FALSE);
  UINT32 Size = 0;
  EFI_STATUS Status = CheckHeader ("PtpCrbTpmCommand", Header, *ResponseSize, &Size);
  if (!EFI_ERROR (Status) && (Size > kCrbDataBufferSize)) {
    Status = EFI_BUFFER_TOO_SMALL;  // more than the device's buffer can hold
  }
  if (EFI_ERROR (Status)) {
    return Status;
  }
  // Unlike the FIFO, this buffer can be read again, so the copy starts at byte 0 and includes the
  // header.
  for (UINT32 Index = 0; Index < Size; Index++) {
    Response[Index] = MmioRead8 (TpmRegister (kCrbDataBuffer) + Index);
  }
  *ResponseSize = Size;
  DumpResponse ("PtpCrbTpmCommand Receive - ", CommandCode (Command, CommandSize) == kTpmCcGetRandom, Response, Size);
  // With the bypass a successful command leaves the TPM asked to be ready; the caller then does
  // not send it to idle.
  if (IdleBypass) {
    MmioWrite32 (TpmRegister (kCrbControlRequest), kCrbRequestCommandReady);
  }
  return EFI_SUCCESS;
}

}  // namespace

// Brackets the exchange with two writes of the ready bit. The first prepares the TPM for a command
// and has to be confirmed within the timeout before any byte is sent.
EFI_STATUS Tpm2TisTpmCommand (const UINT8 *Command, UINT32 CommandSize, UINT8 *Response, UINT32 *ResponseSize) {
  DumpCommand ("Tpm2TisTpmCommand Send - ", Command, CommandSize);
  MmioWrite8 (TpmRegister (kTisStatus), kTisStsReady);
  if (EFI_ERROR (TisWaitRegisterBits8 (TpmRegister (kTisStatus), kTisStsReady, 0, kTisTimeoutB))) {
    DEBUG ((DEBUG_ERROR, "Tpm2 is not ready for command!\n"));
    return EFI_DEVICE_ERROR;
  }
  EFI_STATUS Status = TisExchange (Command, CommandSize, Response, ResponseSize);
  // Done on success and failure alike: it ends the exchange, even one that stopped halfway, and
  // the status returned is still that of the exchange.
  MmioWrite8 (TpmRegister (kTisStatus), kTisStsReady);
  return Status;
}

EFI_STATUS PtpCrbTpmCommand (const UINT8 *Command, UINT32 CommandSize, UINT8 *Response, UINT32 *ResponseSize) {
  DumpCommand ("PtpCrbTpmCommand Send - ", Command, CommandSize);
  // Nothing has been written to the registers yet, so this return leaves the TPM state as it was.
  if (CommandSize > kCrbDataBufferSize) {
    return EFI_BUFFER_TOO_SMALL;
  }
  BOOLEAN IdleBypass = PeiPcdGet8 (kPcdCrbIdleBypass) == 1;
  // Saved now because CrbExchange replaces *ResponseSize with the length of the response, while
  // the clearing below needs the full room.
  UINT32 BufferSize = *ResponseSize;
  EFI_STATUS Status = CrbExchange (Command, CommandSize, Response, ResponseSize, IdleBypass);
  UINT32 Code = CommandCode (Command, CommandSize);
  if ((Code == kTpmCcHierarchyChangeAuth) || (Code == kTpmCcGetRandom)) {
    // The response overwrites only its own length of the command: what is
    // left of a secret would stay readable in the register block.
    UINT32 Used = (CommandSize > BufferSize) ? CommandSize : BufferSize;
    // For a GetRandom with a 12-byte command and a 44-byte response buffer, 44 bytes are cleared.
    // The second condition keeps the loop inside the device's buffer when the caller's is larger.
    // This also runs after a failed exchange.
    for (UINT32 Index = 0; (Index < Used) && (Index < kCrbDataBufferSize); Index++) {
      MmioWrite8 (TpmRegister (kCrbDataBuffer) + Index, 0);
    }
  }
  if (EFI_ERROR (Status) || !IdleBypass) {
    MmioWrite32 (TpmRegister (kCrbControlRequest), kCrbRequestGoIdle);
    // The next call with the bypass will not wait for idle itself, so the wait is done here. Its
    // result is dropped to keep the error of the exchange.
    if (IdleBypass) {
      (VOID) TisWaitRegisterBits32 (TpmRegister (kCrbControlStatus), kCrbStatusIdle, 0, kTisTimeoutC);
    }
  }
  return Status;
}

// Picks the transport by the interface type in the PCD. On entry *ResponseSize is the room in
// Response, on success the length received. EFI_SUCCESS only means that a response arrived: the
// TPM may still have refused the command, so callers must check the response code at offset 6.
EFI_STATUS Tpm2SubmitCommand (UINT32 CommandSize, const UINT8 *Command, UINT32 *ResponseSize, UINT8 *Response) {
  if (*ResponseSize < kTpmResponseHeaderSize) {
    return EFI_BUFFER_TOO_SMALL;
  }
  UINT8 Type = PeiPcdGet8 (kPcdTpmInterfaceType);
  // Interface types below CRB all use the FIFO path; a type above it has no transport here.
  if (Type < TpmInterfaceCrb) {
    return Tpm2TisTpmCommand (Command, CommandSize, Response, ResponseSize);
  }
  if (Type == TpmInterfaceCrb) {
    return PtpCrbTpmCommand (Command, CommandSize, Response, ResponseSize);
  }
  return EFI_NOT_FOUND;
}

// Maps a TPM algorithm identifier to its digest length in bytes: 32 for SHA-256 and SM3-256, 48
// for SHA-384, 64 for SHA-512. SHA-1 and any unknown identifier both give 20, so the result cannot
// be used to detect an unsupported algorithm.
UINT16 Tpm2DigestSize (UINT16 HashAlgorithm) {
  switch (HashAlgorithm) {
    case 0x000B:
    case 0x0012:
      return 32;
    case 0x000C:
      return 48;
    case 0x000D:
      return 64;
    default:
      return 20;
  }
}

// Asks the TPM for its PCR banks and unpacks the big-endian answer into Pcrs. Pcrs is left alone
// until the bank count has passed its check; a failure after that leaves it partly filled, so it
// may be used only on success.
EFI_STATUS Tpm2GetCapabilityPcrs (TPML_PCR_SELECTION *Pcrs) {
  UINT8 Command[22];
  TpmPutBe16 (Command, 0x8001);
  TpmPutBe32 (Command + 2, sizeof (Command));
  TpmPutBe32 (Command + 6, kTpmCcGetCapability);
  TpmPutBe32 (Command + 10, 5);  // TPM_CAP_PCRS
  TpmPutBe32 (Command + 14, 0);
  TpmPutBe32 (Command + 18, 1);
  UINT8 Response[1035];
  UINT32 Size = sizeof (Response);
  EFI_STATUS Status = Tpm2SubmitCommand (sizeof (Command), Command, &Size, Response);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  // An error response is a bare 10-byte header and already ends here, before its code is looked
  // at.
  if (Size <= 11) {
    return EFI_DEVICE_ERROR;
  }
  UINT32 Code = TpmBe32 (Response + 6);
  if (Code != 0) {
    DEBUG ((DEBUG_ERROR, "Tpm2GetCapability: Response Code error! 0x%08x\r\n", Code));
    return EFI_DEVICE_ERROR;
  }
  // moreData (1 byte), capability (4), then the selection list; every field
  // is checked against the bytes the TPM sent.
  UINT32 At = 10 + 1 + 4;
  if (At + 4 > Size) {
    return EFI_DEVICE_ERROR;
  }
  UINT32 Count = TpmBe32 (Response + At);
  At += 4;
  // Count comes from the TPM and bounds the writes into pcrSelections, so it is checked before the
  // loop.
  if (Count > TPM2_MAX_PCR_BANKS) {
    DEBUG ((DEBUG_ERROR, "Tpm2GetCapabilityPcrs - Pcrs->count error %x\n", Count));
    return EFI_DEVICE_ERROR;
  }
  MemZero (Pcrs, sizeof (*Pcrs));
  Pcrs->count = Count;
  // Each bank takes 3 bytes plus its select bytes. Two banks with 3 select bytes each move At from
  // 19 to 25 and then 31, so Size must be at least 31.
  for (UINT32 Bank = 0; Bank < Count; Bank++) {
    if (At + 3 > Size) {
      return EFI_DEVICE_ERROR;
    }
    TPMS_PCR_SELECTION &S = Pcrs->pcrSelections[Bank];
    S.hash = TpmBe16 (Response + At);
    S.sizeofSelect = Response[At + 2];
    At += 3;
    // Has to come before the copy, as pcrSelect has a fixed size.
    if (S.sizeofSelect > TPM2_PCR_SELECT_MAX) {
      DEBUG ((DEBUG_ERROR, "Tpm2GetCapabilityPcrs - sizeofSelect error %x\n", S.sizeofSelect));
      return EFI_DEVICE_ERROR;
    }
    if (At + S.sizeofSelect > Size) {
      return EFI_DEVICE_ERROR;
    }
    // Select bytes beyond sizeofSelect stay zero from the MemZero above.
    MemCopy (S.pcrSelect, Response + At, S.sizeofSelect);
    At += S.sizeofSelect;
  }
  return EFI_SUCCESS;
}

// Fills Buffer in requests of at most 32 bytes: a Size of 48 asks for 32 and then 16. Sixteen
// rounds give at most 512 bytes, so a larger Size ends in EFI_DEVICE_ERROR. A Size of 0 succeeds
// without a command. After an error Buffer may hold part of the bytes and must not be used.
EFI_STATUS Tpm2GetRandom (UINT8 *Buffer, UINTN Size) {
  UINTN Done = 0;
  // A TPM may hand back fewer bytes than asked; a bounded number of rounds
  // keeps a TPM that sends none from holding the boot.
  for (UINTN Round = 0; (Done < Size) && (Round < 16); Round++) {
    UINT16 Want = (UINT16) (((Size - Done) < 32) ? (Size - Done) : 32);
    UINT8 Command[12];
    TpmPutBe16 (Command, 0x8001);
    TpmPutBe32 (Command + 2, sizeof (Command));
    TpmPutBe32 (Command + 6, kTpmCcGetRandom);
    TpmPutBe16 (Command + 10, Want);
    UINT8 Response[10 + 2 + 32];
    UINT32 ResponseSize = sizeof (Response);
    EFI_STATUS Status = Tpm2SubmitCommand (sizeof (Command), Command, &ResponseSize, Response);
    if (EFI_ERROR (Status)) {
      return Status;
    }
    if ((ResponseSize < 12) || (TpmBe32 (Response + 6) != 0)) {
      return EFI_DEVICE_ERROR;
    }
    UINT16 Got = TpmBe16 (Response + 10);
    // More than was asked for would overrun Buffer, and a count beyond the response would copy
    // bytes that the TPM never sent. For 32 bytes the response must be at least 44 long.
    if ((Got > Want) || (12u + Got > ResponseSize)) {
      return EFI_DEVICE_ERROR;
    }
    MemCopy (Buffer + Done, Response + 12, Got);
    // The random bytes are wiped from the stack once they have been handed over.
    MemZero (Response, sizeof (Response));
    Done += Got;
  }
  // Short answers add up over the rounds, and a round that brings nothing still counts against the
  // 16.
  return (Done == Size) ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}
