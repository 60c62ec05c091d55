// Microcode update checks and the region scan, on updates built here in the
// published format (header, data, extended signature table, checksums).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "pei/mp/microcode.h"
#include "platform/machine/local_apic.h"
#include "platform/machine/machine.h"

// Updates are described by designated initializers naming only what differs.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

// Builds microcode updates in memory from short descriptions and runs the checker and the region
// scan on them. Build turns a Spec into bytes with consistent checksums, then spoils what the Spec
// asks for, and the table pairs such updates with the refusal each must get. For the scan,
// MicrocodeModel installs CPUID leaves, MSRs and a write hook in the current machine, so a load
// appears in Loads and as a new revision. It must be constructed after machine::Reset and outlive
// the calls, because the hook holds its address.
struct ExtendedEntry {
  uint32_t Signature, Flags;
  bool BadChecksum = false;
};

// The defaults describe a valid 1 KiB update for kCpu, so a test names just the field it spoils.
struct Spec {
  uint32_t Revision = 5;
  uint32_t Signature = 0x906EA;
  uint32_t Flags = 0x02;         // platform ID 1
  uint32_t DataSize = 976;       // header + data = 1 KiB
  uint32_t TotalSize = 1024;
  uint32_t HeaderVersion = 1, LoaderRevision = 1;
  std::vector<ExtendedEntry> Extended;
  bool BadChecksum = false, BadExtendedChecksum = false;
};

// Copies in host byte order, which on x86 is the little-endian order the checker reads. memcpy
// also permits any alignment. Four bytes must exist at At.
void Put32 (std::vector<uint8_t> &B, size_t At, uint32_t V) { std::memcpy (B.data () + At, &V, 4); }
uint32_t Get32 (const std::vector<uint8_t> &B, size_t At) {
  uint32_t V;
  std::memcpy (&V, B.data () + At, 4);
  return V;
}
// Size must be a multiple of 4, or the last read goes past the range. The sum wraps modulo 2^32.
uint32_t Sum (const std::vector<uint8_t> &B, size_t At, size_t Size) {
  uint32_t S = 0;
  for (size_t I = 0; I < Size; I += 4) S += Get32 (B, At + I);
  return S;
}

// An update with correct checksums unless the spec asks otherwise.  With an
// extended table the total size grows to hold it (rounded to 1 KiB).
std::vector<uint8_t> Build (const Spec &S) {
  uint32_t Data = S.DataSize == 0 ? 2000 : S.DataSize;
  uint32_t Total = S.DataSize == 0 ? 2048 : S.TotalSize;
  // A 20-byte table header plus 12 bytes per entry: two entries take 44.
  size_t ExtLength = S.Extended.empty () ? 0 : 20 + 12 * S.Extended.size ();
  // With 976 bytes of data and one entry, 48 + 976 + 32 = 1056 bytes are needed, which rounds up
  // to 2048.
  if (ExtLength != 0 && Total < 48 + Data + ExtLength) {
    Total = static_cast<uint32_t> ((48 + Data + ExtLength + 1023) / 1024 * 1024);
  }
  // The buffer covers the data even where the stated total is smaller, so contradictory specs do
  // not write outside it: data size 2044 with total 1024 gets 2092 bytes.
  std::vector<uint8_t> B (std::max<size_t> (Total, 48 + Data + ExtLength), 0);
  Put32 (B, 0, S.HeaderVersion);
  Put32 (B, 4, S.Revision);
  Put32 (B, 8, 0x20240101);
  Put32 (B, 12, S.Signature);
  // Offset 16, the checksum, is passed over and stays 0 until the rest has been summed.
  Put32 (B, 20, S.LoaderRevision);
  Put32 (B, 24, S.Flags);
  Put32 (B, 28, S.DataSize);
  // The default form stores 0 for the total as well, so the checker has to supply 2048 itself.
  Put32 (B, 32, S.DataSize == 0 ? 0 : Total);
  // Each data dword gets a different value, so the sums do not run over a uniform block.
  for (uint32_t I = 0; I < Data; I += 4) Put32 (B, 48 + I, 0x01010101u * (I / 4 + 3));
  if (ExtLength != 0) {
    // The extended table sits right after the data and fills the rest.
    size_t At = 48 + Data;
    Put32 (B, At, static_cast<uint32_t> (S.Extended.size ()));
    for (size_t I = 0; I < S.Extended.size (); ++I) {
      Put32 (B, At + 20 + 12 * I, S.Extended[I].Signature);
      Put32 (B, At + 24 + 12 * I, S.Extended[I].Flags);
    }
  }
  // The extended table sums to 0 on its own, so the header checksum is
  // found from the rest of the update; each entry's checksum then makes
  // signature + flags + checksum equal the header's.
  size_t At = 48 + Data;
  // The table is subtracted because it will add nothing once its own checksum is set. This breaks
  // a circle: entry checksums depend on the header's, and the header's would otherwise depend on
  // theirs.
  uint32_t Rest = Sum (B, 0, Total) - (ExtLength != 0 ? Sum (B, At, ExtLength) : 0);
  Put32 (B, 16, 0 - Rest);
  if (ExtLength != 0) {
    uint32_t HeaderSum = S.Signature + S.Flags + Get32 (B, 16);
    for (size_t I = 0; I < S.Extended.size (); ++I) {
      // Subtraction modulo 2^32 gives the value that brings the entry's three fields to the
      // header's sum. One more than that makes just this entry inconsistent.
      uint32_t C = HeaderSum - S.Extended[I].Signature - S.Extended[I].Flags;
      Put32 (B, At + 28 + 12 * I, S.Extended[I].BadChecksum ? C + 1 : C);
    }
    // The table checksum field is still 0 here, so the negated sum of the table is the value that
    // brings it to 0. The entry checksums must already be in place.
    Put32 (B, At + 4, 0 - Sum (B, At, ExtLength));
    if (S.BadExtendedChecksum) {
      // Off by one in the table, made up in the data so the whole still sums to 0.
      Put32 (B, At + 4, Get32 (B, At + 4) + 1);
      // Without this balancing change the whole-update checksum would fail first and the table's
      // would not be reached.
      Put32 (B, 48, Get32 (B, 48) - 1);
    }
  }
  // Done last, so nothing derived from the header checksum takes up the error.
  if (S.BadChecksum) Put32 (B, 16, Get32 (B, 16) + 1);
  return B;
}

// The pointer refers to the vector's own storage, so it is valid just while the vector lives and
// is not resized.
const auto *AsHeader (const std::vector<uint8_t> &B) { return reinterpret_cast<const CPU_MICROCODE_HEADER *> (B.data ()); }

// Matches the Spec defaults: the same signature, and platform ID 1 for flags 0x02.
constexpr EDKII_PEI_MICROCODE_CPU_ID kCpu{0x906EA, 1};

// One update, the way it is checked and the result expected.
struct CheckRow {
  const char *Note;
  Spec Update;
  size_t Length;      // 0: the update's own size
  uint32_t Minimum;
  // When false, a null processor list with count 0 is passed, which accepts an update for any
  // processor.
  bool WithCpu;
  bool VerifyChecksum;
  MICROCODE_REFUSAL Expected;
};

// Each refused row passes the checks that come before the one it names. The limits are tried
// closely: length 47 against a 48-byte header, 1020 bytes for a 1024-byte update, a minimum equal
// to the revision. In the row with two extended entries the first names another processor, so the
// search must go on to the second.
const CheckRow kChecks[] = {
  // Valid.
  {"a well-formed update for the processor", {}, 0, 0, true, true, MICROCODE_REFUSAL::None},
  {"any processor when none is given", {.Signature = 0x12345}, 0, 0, false, true, MICROCODE_REFUSAL::None},
  {"data size 0 means 2000 bytes of data and 2048 in all", {.DataSize = 0}, 0, 0, true, true, MICROCODE_REFUSAL::None},
  {"an extended entry names the processor",
   {.Signature = 0x806EC, .Extended = {{0x806EA, 0x80}, {0x906EA, 0x02}}}, 0, 0, true, true, MICROCODE_REFUSAL::None},
  {"a bad checksum passes when checksums are not checked", {.BadChecksum = true}, 0, 0, true, false,
   MICROCODE_REFUSAL::None},
  // Refused.
  {"shorter than the header", {}, 47, 0, true, true, MICROCODE_REFUSAL::TooShort},
  {"header version 2", {.HeaderVersion = 2}, 0, 0, true, true, MICROCODE_REFUSAL::HeaderVersion},
  {"loader revision 0", {.LoaderRevision = 0}, 0, 0, true, true, MICROCODE_REFUSAL::LoaderRevision},
  {"revision equal to the minimum", {.Revision = 5}, 0, 5, true, true, MICROCODE_REFUSAL::NotNewer},
  {"data size not a multiple of 4", {.DataSize = 974}, 0, 0, true, true, MICROCODE_REFUSAL::DataSizeAlignment},
  {"total size not a multiple of 1 KiB", {.TotalSize = 1000}, 0, 0, true, true,
   MICROCODE_REFUSAL::TotalSizeAlignment},
  {"total size past the region", {}, 1020, 0, true, true, MICROCODE_REFUSAL::TotalPastRegion},
  {"bad checksum", {.BadChecksum = true}, 0, 0, true, true, MICROCODE_REFUSAL::Checksum},
  {"another processor's update without a table", {.Signature = 0x806EC}, 0, 0, true, true,
   MICROCODE_REFUSAL::NoExtendedTable},
  {"another platform ID", {.Flags = 0x01}, 0, 0, true, true, MICROCODE_REFUSAL::NoExtendedTable},
  {"data larger than the total: the extended length would wrap",
   {.DataSize = 2044, .TotalSize = 1024}, 4096, 0, true, false, MICROCODE_REFUSAL::DataPastTotal},
  {"total size 0 with data", {.DataSize = 16, .TotalSize = 0}, 0, 0, true, false, MICROCODE_REFUSAL::DataPastTotal},
  {"an extended entry whose checksum does not add up",
   {.Signature = 0x806EC, .Extended = {{0x906EA, 0x02, true}}}, 0, 0, true, true,
   MICROCODE_REFUSAL::NoMatchingProcessor},
  {"bad extended table checksum", {.Signature = 0x806EC, .Extended = {{0x906EA, 0x02}}, .BadExtendedChecksum = true},
   0, 0, true, true, MICROCODE_REFUSAL::ExtendedChecksum},
};

TEST (CheckMicrocodeEntry, AcceptsAndRefusesUpdates) {
  for (const CheckRow &Row : kChecks) {
    SCOPED_TRACE (Row.Note);
    machine::Reset ();
    auto B = Build (Row.Update);
    size_t Length = Row.Length == 0 ? B.size () : Row.Length;
    // Zero bytes are appended so that the stated length is backed by memory, as in the row that
    // claims 4096.
    if (B.size () < Length) B.resize (Length, 0);
    // Starts as None, so a refused row also proves that the reason was written.
    MICROCODE_REFUSAL Reason = MICROCODE_REFUSAL::None;
    BOOLEAN Ok = CheckMicrocodeEntry (AsHeader (B), Length, Row.Minimum, Row.WithCpu ? &kCpu : nullptr,
                                      Row.WithCpu ? 1 : 0, Row.VerifyChecksum, &Reason);
    EXPECT_EQ (Reason, Row.Expected);
    EXPECT_EQ (Ok, Row.Expected == MICROCODE_REFUSAL::None);
  }
}

TEST (CheckMicrocodeEntry, ExtendedCountPastTheTableIsRefused) {
  auto B = Build ({.Signature = 0x806EC, .Extended = {{0x906EA, 0x02}}});
  size_t At = 48 + 976;
  // The table (1024 bytes after the data) has room for 83 entries.
  for (uint32_t Count : {0x15555556u, 0xFFFFFFFFu, 84u}) {
    SCOPED_TRACE (Count);
    auto Copy = B;
    Put32 (Copy, At, Count);
    MICROCODE_REFUSAL Reason = MICROCODE_REFUSAL::None;
    // Checksums are off because changing the count alone already breaks the sums, and that would
    // be reported first.
    EXPECT_FALSE (CheckMicrocodeEntry (AsHeader (Copy), Copy.size (), 0, &kCpu, 1, FALSE, &Reason));
    EXPECT_EQ (Reason, MICROCODE_REFUSAL::ExtendedCountTooLarge);
  }
}

TEST (CheckMicrocodeEntry, ALengthThatWrapsTheAddressSpaceIsRefusedBeforeAnyRead) {
  auto B = Build ({});
  MICROCODE_REFUSAL Reason = MICROCODE_REFUSAL::None;
  // Any non-null start plus the largest length wraps to one below the start. The buffer itself
  // holds just 1 KiB, so the refusal must not depend on reading as far as the length says.
  EXPECT_FALSE (CheckMicrocodeEntry (AsHeader (B), ~(UINTN) 0, 0, &kCpu, 1, TRUE, &Reason));
  EXPECT_EQ (Reason, MICROCODE_REFUSAL::AddressWraps);
}

// The processor's revision register and update trigger, as hardware keeps
// them: a load sets the revision, and the register reads it back after a
// clear and CPUID.
struct MicrocodeModel {
  uint32_t Loaded = 0;
  // The values written to the load trigger, in order.
  std::vector<uint64_t> Loads;
  // With Intel false, leaf 0 and the platform-ID MSR stay as the reset left them, and PlatformId
  // has no effect.
  explicit MicrocodeModel (uint32_t Initial, bool Intel = true, uint8_t PlatformId = 1) : Loaded (Initial) {
    auto &Cpu = machine::Current ().Cpu;
    if (Intel) {
      Cpu.SetLeaf (0, 0, {0x16, 0x756E6547, 0x6C65746E, 0x49656E69});
      // The checker takes the platform ID from bits 50 to 52.
      Cpu.SetMsr (MSR_IA32_PLATFORM_ID, static_cast<uint64_t> (PlatformId) << 50);
    }
    Cpu.SetLeaf (1, 0, {0x906EA, 0, 0, 0});
    Cpu.SetMsr (MSR_IA32_BIOS_SIGN_ID, static_cast<uint64_t> (Initial) << 32);
    // The hook captures this, so the model must not be moved or destroyed while the machine can
    // still call it.
    Cpu.OnMsrWrite = [this] (uint32_t Index, uint64_t Value) {
      auto &C = machine::Current ().Cpu;
      if (Index == MSR_IA32_BIOS_UPDT_TRIG) {
        Loads.push_back (Value);
        // The trigger value points at the data. Going back 48 bytes finds the header, and 4 bytes
        // into it lies the revision. The address is read directly, so a load must name real
        // memory.
        std::memcpy (&Loaded, reinterpret_cast<const uint8_t *> (Value) - 48 + 4, 4);
      }
      if (Index == MSR_IA32_BIOS_SIGN_ID || Index == MSR_IA32_BIOS_UPDT_TRIG) {
        // Puts the revision back into the upper half at once, so the clear that precedes each
        // revision read does not lose it.
        C.SetMsr (MSR_IA32_BIOS_SIGN_ID, static_cast<uint64_t> (Loaded) << 32);
      }
    };
  }
};

// Joins the parts without padding. Updates stay on the scan's 1 KiB steps as long as the parts
// before them are multiples of 1 KiB.
std::vector<uint8_t> Region (const std::vector<std::vector<uint8_t>> &Parts) {
  std::vector<uint8_t> R;
  for (const auto &P : Parts) R.insert (R.end (), P.begin (), P.end ());
  return R;
}

TEST (MicrocodeDetect, TheHighestRevisionWinsInEitherOrder) {
  for (bool HighFirst : {false, true}) {
    SCOPED_TRACE (HighFirst ? "7 then 5" : "5 then 7");
    machine::Reset ();
    // Revision 2 is below both updates, so either of them would be worth loading.
    MicrocodeModel Model (2);
    auto Low = Build ({.Revision = 5}), High = Build ({.Revision = 7});
    // Refused for its header version, so the scan must step 1 KiB over it to reach what follows.
    std::vector<uint8_t> Garbage (1024, 0xA5);
    auto R = HighFirst ? Region ({Garbage, High, Low}) : Region ({Low, Garbage, High});
    MICROCODE_CPU_RECORD Self{};
    MicrocodeDetect ((UINTN) R.data (), R.size (), nullptr, &Self);
    // Garbage lies before the high update in one order, and the low update and garbage in the
    // other: offset 1024 or 2048.
    size_t HighAt = HighFirst ? 1024 : 2048;
    EXPECT_EQ (Self.MicrocodeEntryAddr, (UINTN) R.data () + HighAt);
    // One load even when 5 is found before 7: the scan finishes choosing before anything is
    // loaded.
    ASSERT_EQ (Model.Loads.size (), 1u);
    EXPECT_EQ (Model.Loads[0], (uint64_t) (UINTN) R.data () + HighAt + 48) << "the data address";
    EXPECT_EQ (Self.MicrocodeRevision, 7u);
    EXPECT_EQ (Self.Id.ProcessorSignature, 0x906EAu);
    EXPECT_EQ (Self.Id.PlatformId, 1u);
  }
}

TEST (MicrocodeDetect, AGarbageRegionLoadsNothing) {
  machine::Reset ();
  MicrocodeModel Model (3);
  // The last candidate, at offset 8192, has 100 bytes: enough for a header, but less than a step,
  // so the scan ends there.
  std::vector<uint8_t> R (8 * 1024 + 100);
  // The pattern repeats every 256 bytes, so each 1 KiB step sees the same first dword, 0x160F0801,
  // which is not header version 1.
  for (size_t I = 0; I < R.size (); ++I) R[I] = static_cast<uint8_t> (I * 7 + 1);
  MICROCODE_CPU_RECORD Self{};
  MicrocodeDetect ((UINTN) R.data (), R.size (), nullptr, &Self);
  EXPECT_EQ (Self.MicrocodeEntryAddr, 0u);
  EXPECT_TRUE (Model.Loads.empty ());
  // The revision is recorded even when no update was found.
  EXPECT_EQ (Self.MicrocodeRevision, 3u);
}

TEST (MicrocodeDetect, AnUpdateNoNewerThanTheLoadedOneIsNotLoadedAgain) {
  machine::Reset ();
  MicrocodeModel Model (9);
  auto R = Build ({.Revision = 7});
  MICROCODE_CPU_RECORD Self{};
  MicrocodeDetect ((UINTN) R.data (), R.size (), nullptr, &Self);
  // The scan starts from revision 0, not from the loaded 9, so the update is still found and
  // recorded.
  EXPECT_EQ (Self.MicrocodeEntryAddr, (UINTN) R.data ());
  EXPECT_TRUE (Model.Loads.empty ());
  EXPECT_EQ (Self.MicrocodeRevision, 9u);
}

TEST (MicrocodeDetect, AnApOfTheBootProcessorsKindReusesItsUpdateWithoutScanning) {
  machine::Reset ();
  MicrocodeModel Model (1);
  auto Update = Build ({.Revision = 6});
  // Zeros give header version 0, which is refused, so a scan of this region would leave the entry
  // address 0.
  std::vector<uint8_t> Garbage (4096, 0);  // the region the AP would scan
  // Same signature and platform ID as the model's processor, with an address outside the region.
  // Finding that address in Self shows that it came from this record.
  MICROCODE_CPU_RECORD Bsp{{0x906EA, 1}, (UINTN) Update.data (), 6};
  MICROCODE_CPU_RECORD Self{};
  MicrocodeDetect ((UINTN) Garbage.data (), Garbage.size (), &Bsp, &Self);
  EXPECT_EQ (Self.MicrocodeEntryAddr, (UINTN) Update.data ());
  EXPECT_EQ (Self.MicrocodeRevision, 6u);

  // Another platform ID scans the region, which holds nothing.
  machine::Reset ();
  // Platform ID 2 differs from the record's 1 while the signature is the same, so both must match
  // for reuse.
  MicrocodeModel Other (1, true, 2);
  MICROCODE_CPU_RECORD Self2{};
  MicrocodeDetect ((UINTN) Garbage.data (), Garbage.size (), &Bsp, &Self2);
  EXPECT_EQ (Self2.MicrocodeEntryAddr, 0u);
}

TEST (MicrocodeDetect, OnlyThreadZeroOfACoreLoadsAndAmdHasNoPlatformId) {
  machine::Reset ();
  MicrocodeModel Model (1, false);
  auto &Cpu = machine::Current ().Cpu;
  // Two threads per core; this processor's APIC ID is 1 (thread 1).
  Cpu.SetLeaf (1, 0, {0x906EA, 0x00020000, 0, 1u << 28});
  // A shift of 1 at the thread level makes the lowest APIC ID bit the thread number: ID 1 is
  // thread 1 of core 0, and ID 2 is thread 0 of core 1.
  Cpu.SetLeaf (0xB, 0, {1, 2, 0x100, 0});
  Cpu.SetLeaf (0xB, 1, {2, 4, 0x201, 0});
  machine::Current ().Apics->SetProcessors ({1});
  // Flag bit 0 stands for platform ID 0, the value used on AMD processors.
  auto R = Build ({.Revision = 4, .Flags = 0x01});
  MICROCODE_CPU_RECORD Self{};
  MicrocodeDetect ((UINTN) R.data (), R.size (), nullptr, &Self);
  EXPECT_TRUE (Model.Loads.empty ());
  // Self is still zero, because the call returned before writing to it.
  EXPECT_EQ (Self.MicrocodeEntryAddr, 0u);

  machine::Current ().Apics->SetProcessors ({2});  // thread 0 of core 1
  MicrocodeDetect ((UINTN) R.data (), R.size (), nullptr, &Self);
  EXPECT_EQ (Self.MicrocodeEntryAddr, (UINTN) R.data ());
  EXPECT_EQ (Self.Id.PlatformId, 0u);
  // The log covers both calls, including the one that got as far as identifying the processor.
  auto &Log = machine::Current ().Cpu.MsrReadLog;
  EXPECT_EQ (std::count (Log.begin (), Log.end (), (uint32_t) MSR_IA32_PLATFORM_ID), 0) << "not read on AMD";
}

TEST (MicrocodeDetect, NoRegionDoesNothing) {
  machine::Reset ();
  MicrocodeModel Model (1);
  MICROCODE_CPU_RECORD Self{};
  // A size of 0 must return before the region or the topology is looked at, so address 0 is not
  // read.
  MicrocodeDetect (0, 0, nullptr, &Self);
  EXPECT_EQ (Self.MicrocodeEntryAddr, 0u);
  EXPECT_TRUE (Model.Loads.empty ());
}

}  // namespace
