// Microcode updates.  The region comes from flash or from a HOB: every size
// field is checked against what is really there before anything past the
// header is read.
#include "pei/mp/microcode.h"

#include "base/byte_reader.h"
#include "base/hw.h"
#include "foundation/debug/debug.h"
#include "pei/mp/cpu_topology.h"
#include "pei/mp/local_apic.h"

namespace {

// Checks microcode updates, finds the newest one for the calling processor and loads it by an MSR
// write. CheckMicrocodeEntry hands the work to Check, which tests sizes before it reads what they
// cover and returns the first reason for refusal. MicrocodeDetect walks the region with the best
// revision so far as the minimum, so each acceptance is an improvement, and TotalSizeOf and
// RevisionOf then read headers that have passed. Results are kept in the caller's record. An AP
// can take its update from the boot processor's record, which must therefore be filled first.
constexpr UINT32 kMaxExtendedCount = 0x15555555;

// With no default label, a compiler that warns about switches can point out an enumerator added
// without a text. The final return covers values outside the enumeration.
const CHAR8 *RefusalText (MICROCODE_REFUSAL Reason) {
  switch (Reason) {
    case MICROCODE_REFUSAL::None: return "accepted";
    case MICROCODE_REFUSAL::TooShort: return "shorter than its header";
    case MICROCODE_REFUSAL::AddressWraps: return "region wraps the address space";
    case MICROCODE_REFUSAL::HeaderVersion: return "header version is not 1";
    case MICROCODE_REFUSAL::LoaderRevision: return "loader revision is not 1";
    case MICROCODE_REFUSAL::NotNewer: return "revision not above the minimum";
    case MICROCODE_REFUSAL::DataSizeAlignment: return "data size not a multiple of 4";
    case MICROCODE_REFUSAL::TotalSizeAlignment: return "total size not a multiple of 1024";
    case MICROCODE_REFUSAL::TotalPastRegion: return "total size past the region";
    case MICROCODE_REFUSAL::DataPastTotal: return "header and data larger than the total size";
    case MICROCODE_REFUSAL::Checksum: return "checksum";
    case MICROCODE_REFUSAL::NoExtendedTable: return "no extended signature table";
    case MICROCODE_REFUSAL::ExtendedTableAlignment: return "extended table length not a multiple of 4";
    case MICROCODE_REFUSAL::ExtendedCountTooLarge: return "extended signature count past the table";
    case MICROCODE_REFUSAL::ExtendedChecksum: return "extended table checksum";
    case MICROCODE_REFUSAL::NoMatchingProcessor: return "no matching processor";
  }
  return "?";
}

// 32-bit sum of the Count dwords the reader holds.
UINT32 Sum32 (BYTE_READER Reader) {
  UINT32 Sum = 0;
  // The sum wraps modulo 2^32, as the format's checksums require. A tail of one to three bytes
  // would be left out, but both callers pass lengths that are multiples of 4.
  while (Reader.Remaining () >= 4) {
    Sum += Reader.ReadLe32 ();
  }
  return Sum;
}

// Flags is a bit mask indexed by platform ID: ID 1 matches flags 0x02. The signature must be equal
// in full.
BOOLEAN Matches (UINT32 Signature, UINT32 Flags, const EDKII_PEI_MICROCODE_CPU_ID *CpuIds, UINTN CpuIdCount) {
  for (UINTN Index = 0; Index < CpuIdCount; ++Index) {
    // The range test has to precede the shift, because shifting a 32-bit value by 32 or more is
    // undefined.
    if (CpuIds[Index].ProcessorSignature == Signature && CpuIds[Index].PlatformId < 32 &&
        (Flags & (1u << CpuIds[Index].PlatformId)) != 0) {
      return TRUE;
    }
  }
  return FALSE;
}

// The order of the tests matters: later ones rely on sizes proved by earlier ones, and the cheap
// header tests spare a scan from summing updates it would refuse anyway.
MICROCODE_REFUSAL Check (const CPU_MICROCODE_HEADER *Microcode, UINTN Length, UINT32 MinimumRevision,
                        const EDKII_PEI_MICROCODE_CPU_ID *CpuIds, UINTN CpuIdCount, BOOLEAN VerifyChecksum) {
  if (Length < MICROCODE_HEADER_SIZE) {
    return MICROCODE_REFUSAL::TooShort;
  }
  if ((UINTN) Microcode + Length < (UINTN) Microcode) {
    return MICROCODE_REFUSAL::AddressWraps;
  }
  BYTE_READER Region (Microcode, Length);
  BYTE_READER Header = Region.SubAt (0, MICROCODE_HEADER_SIZE);
  // The reads are positional and follow the header's layout, so the unused date must still be read
  // to reach the signature.
  UINT32 HeaderVersion = Header.ReadLe32 ();
  UINT32 UpdateRevision = Header.ReadLe32 ();
  (VOID) Header.ReadLe32 ();  // date
  UINT32 Signature = Header.ReadLe32 ();
  UINT32 Checksum = Header.ReadLe32 ();
  UINT32 LoaderRevision = Header.ReadLe32 ();
  UINT32 Flags = Header.ReadLe32 ();
  UINT32 DataSize = Header.ReadLe32 ();
  UINT32 TotalSize = Header.ReadLe32 ();
  // A data size of 0 selects 2000 bytes of data and 2048 in all, and the stored total is ignored.
  if (DataSize == 0) {
    DataSize = MICROCODE_DEFAULT_DATA_SIZE;
    TotalSize = MICROCODE_DEFAULT_TOTAL_SIZE;
  }
  if (HeaderVersion != 1) {
    return MICROCODE_REFUSAL::HeaderVersion;
  }
  if (LoaderRevision != 1) {
    return MICROCODE_REFUSAL::LoaderRevision;
  }
  // The comparison is unsigned and excludes equality, so with a minimum of 0 an update of revision
  // 0 is refused.
  if (UpdateRevision <= MinimumRevision) {
    return MICROCODE_REFUSAL::NotNewer;
  }
  if ((DataSize & 3) != 0) {
    return MICROCODE_REFUSAL::DataSizeAlignment;
  }
  if ((TotalSize & 0x3FF) != 0) {
    return MICROCODE_REFUSAL::TotalSizeAlignment;
  }
  if (TotalSize > Length) {
    return MICROCODE_REFUSAL::TotalPastRegion;
  }
  // Without this the extended table's length (total - data - 48) wraps to
  // a huge value that passes its own checks, and the table is read past
  // the update.
  if (TotalSize < MICROCODE_HEADER_SIZE || DataSize > TotalSize - MICROCODE_HEADER_SIZE) {
    return MICROCODE_REFUSAL::DataPastTotal;
  }
  // From here reads go through a view that ends at the total size, so they cannot run into
  // whatever follows the update in the region.
  BYTE_READER Update = Region.SubAt (0, TotalSize);
  if (VerifyChecksum && Sum32 (Update) != 0) {
    return MICROCODE_REFUSAL::Checksum;
  }
  // With no processors given, the update is accepted here and its extended table is not examined.
  if (CpuIdCount == 0 || Matches (Signature, Flags, CpuIds, CpuIdCount)) {
    return MICROCODE_REFUSAL::None;
  }

  // Cannot wrap, since the data was shown to fit. A 2048-byte update with 976 bytes of data leaves
  // 2048 - 976 - 48 = 1024.
  UINT32 ExtendedLength = TotalSize - DataSize - MICROCODE_HEADER_SIZE;
  if (ExtendedLength < sizeof (CPU_MICROCODE_EXTENDED_TABLE_HEADER)) {
    return MICROCODE_REFUSAL::NoExtendedTable;
  }
  if ((ExtendedLength & 3) != 0) {
    return MICROCODE_REFUSAL::ExtendedTableAlignment;
  }
  BYTE_READER Extended = Update.SubAt (MICROCODE_HEADER_SIZE + DataSize, ExtendedLength);
  UINT32 Count = Extended.ReadLe32 ();
  (VOID) Extended.ReadLe32 ();  // checksum, summed below
  // Passes the reserved bytes, which leaves the reader on the first entry, 20 bytes into the
  // table.
  Extended.Skip (12);
  // The limit is the largest count whose product with 12 fits 32 bits (0xFFFFFFFC). The product is
  // also formed in 64 bits before it is compared. A 1024-byte table has room for 1004 / 12 = 83
  // entries.
  if (Count > kMaxExtendedCount ||
      (UINT64) Count * sizeof (CPU_MICROCODE_EXTENDED_TABLE) > ExtendedLength - sizeof (CPU_MICROCODE_EXTENDED_TABLE_HEADER)) {
    return MICROCODE_REFUSAL::ExtendedCountTooLarge;
  }
  UINTN TableLength = sizeof (CPU_MICROCODE_EXTENDED_TABLE_HEADER) + Count * sizeof (CPU_MICROCODE_EXTENDED_TABLE);
  // A new view is taken because Extended has already moved past its header. The sum covers the
  // header and Count entries, not any filler after them.
  if (VerifyChecksum && Sum32 (Update.SubAt (MICROCODE_HEADER_SIZE + DataSize, TableLength)) != 0) {
    return MICROCODE_REFUSAL::ExtendedChecksum;
  }
  for (UINT32 Index = 0; Index < Count && Extended.Ok (); ++Index) {
    UINT32 EntrySignature = Extended.ReadLe32 ();
    UINT32 EntryFlags = Extended.ReadLe32 ();
    UINT32 EntryChecksum = Extended.ReadLe32 ();
    // An entry stands for a header that differs only in these three fields,
    // so their sum must equal the header's.
    if (VerifyChecksum && EntrySignature + EntryFlags + EntryChecksum != Signature + Flags + Checksum) {
      // One inconsistent entry does not refuse the update, as a later one may still match.
      continue;
    }
    if (Matches (EntrySignature, EntryFlags, CpuIds, CpuIdCount)) {
      return MICROCODE_REFUSAL::None;
    }
  }
  return MICROCODE_REFUSAL::NoMatchingProcessor;
}

// Applies the same default as Check, so a scan steps over the size that was verified. The data
// size lies after seven dwords, at offset 28. The caller must know that 48 bytes are readable.
UINT32 TotalSizeOf (const CPU_MICROCODE_HEADER *Microcode) {
  BYTE_READER Header (Microcode, MICROCODE_HEADER_SIZE);
  Header.Skip (28);
  UINT32 DataSize = Header.ReadLe32 ();
  UINT32 TotalSize = Header.ReadLe32 ();
  return DataSize == 0 ? MICROCODE_DEFAULT_TOTAL_SIZE : TotalSize;
}

UINT32 RevisionOf (const CPU_MICROCODE_HEADER *Microcode) {
  BYTE_READER Header (Microcode, MICROCODE_HEADER_SIZE);
  Header.Skip (4);
  return Header.ReadLe32 ();
}

}  // namespace

// If execution continues past the assertion, a null update is reported as TooShort and is not
// dereferenced.
BOOLEAN CheckMicrocodeEntry (const CPU_MICROCODE_HEADER *Microcode, UINTN Length, UINT32 MinimumRevision,
                             const EDKII_PEI_MICROCODE_CPU_ID *CpuIds, UINTN CpuIdCount, BOOLEAN VerifyChecksum,
                             MICROCODE_REFUSAL *Reason) {
  ASSERT_AS (Microcode != nullptr, "Microcode != ((void *) 0)");
  MICROCODE_REFUSAL Result = Microcode == nullptr ? MICROCODE_REFUSAL::TooShort
                                                 : Check (Microcode, Length, MinimumRevision, CpuIds,
                                                          CpuIdCount, VerifyChecksum);
  if (Reason != nullptr) {
    *Reason = Result;
  }
  // NotNewer is an ordinary outcome of a scan that has already found something better, so it is
  // not logged.
  if (Result != MICROCODE_REFUSAL::None && Result != MICROCODE_REFUSAL::NotNewer) {
    DEBUG ((DEBUG_VERBOSE, "%a: update at 0x%p refused: %a\n", "CheckMicrocodeEntry", Microcode, RefusalText (Result)));
  }
  return Result == MICROCODE_REFUSAL::None;
}

VOID GetProcessorMicrocodeCpuId (EDKII_PEI_MICROCODE_CPU_ID *CpuId) {
  UINT32 Eax = 0;
  CpuIdEx (1, 0, &Eax, nullptr, nullptr, nullptr);
  CpuId->ProcessorSignature = Eax;
  // The platform ID is bits 50 to 52 of the MSR. On AMD it is 0, so an update there needs flag bit
  // 0.
  CpuId->PlatformId = StandardSignatureIsAuthenticAmd () ? 0 : (UINT8) ((MsrRead (MSR_IA32_PLATFORM_ID) >> 50) & 7);
}

UINT32 GetProcessorMicrocodeRevision (VOID) {
  // The revision register is filled in by the CPUID that follows the clear.
  MsrWrite (MSR_IA32_BIOS_SIGN_ID, 0);
  CpuIdEx (1, 0, nullptr, nullptr, nullptr, nullptr);
  return (UINT32) (MsrRead (MSR_IA32_BIOS_SIGN_ID) >> 32);
}

VOID LoadMicrocode (const CPU_MICROCODE_HEADER *Microcode) {
  // The trigger takes the address of the data, not of the header. Nothing is checked here, so the
  // caller must pass an update that has passed the checks.
  MsrWrite (MSR_IA32_BIOS_UPDT_TRIG, (UINT64) (UINTN) Microcode + MICROCODE_HEADER_SIZE);
}

VOID MicrocodeDetect (UINTN PatchAddress, UINTN PatchSize, const MICROCODE_CPU_RECORD *Bsp, MICROCODE_CPU_RECORD *Self) {
  if (PatchSize == 0) {
    return;
  }
  // Threads of one core share its microcode.
  UINT32 Thread = 0;
  // Returning for other threads, as for an empty region, leaves Self as the caller set it.
  ApicIdToLocation (ReadInitialApicId (), nullptr, nullptr, &Thread);
  if (Thread != 0) {
    return;
  }
  GetProcessorMicrocodeCpuId (&Self->Id);
  const CPU_MICROCODE_HEADER *Best = nullptr;
  // If the boot processor found nothing, or differs in signature or platform ID, this processor
  // scans for itself.
  if (Bsp != nullptr && Bsp->MicrocodeEntryAddr != 0 && Bsp->Id.ProcessorSignature == Self->Id.ProcessorSignature &&
      Bsp->Id.PlatformId == Self->Id.PlatformId) {
    Best = (const CPU_MICROCODE_HEADER *) Bsp->MicrocodeEntryAddr;
  } else {
    UINT32 BestRevision = 0;
    UINTN Offset = 0;
    while (Offset < PatchSize) {
      const auto *Candidate = (const CPU_MICROCODE_HEADER *) (PatchAddress + Offset);
      // The size fields of a refused candidate cannot be relied on, so the scan moves 1 KiB.
      // Accepted totals are multiples of 1 KiB, so updates packed one after another from the start
      // lie on these steps.
      UINTN Step = 1024;
      if (CheckMicrocodeEntry (Candidate, PatchSize - Offset, BestRevision, &Self->Id, 1, TRUE)) {
        Best = Candidate;
        BestRevision = RevisionOf (Candidate);
        Step = TotalSizeOf (Candidate);  // checked: a non-zero multiple of 1 KiB within the region
      }
      // Comparing with what remains, instead of adding first, keeps Offset from overflowing and
      // the subtraction above from wrapping.
      if (Step >= PatchSize - Offset) {
        break;
      }
      Offset += Step;
    }
  }
  Self->MicrocodeEntryAddr = (UINTN) Best;
  // The entry address is recorded even when the loaded revision is already as high, so an AP of
  // the same kind can still reuse it.
  if (Best != nullptr && GetProcessorMicrocodeRevision () < RevisionOf (Best)) {
    LoadMicrocode (Best);
  }
  // Read back from the processor after the load, so the record holds what took effect and not what
  // the header announced.
  Self->MicrocodeRevision = GetProcessorMicrocodeRevision ();
}
