// The HII helpers over a package list a database hands back: the package
// and opcode walkers, the form-set collection and scan, and the update of
// the opcodes between two labels of a form.
//
// The first four input bytes choose the form, the labels and whether an
// end label is given; the rest is the package list, which a stand-in
// database exports (in a block of exactly its size) and whose updates it
// keeps.  Checked: walks end and stay inside; the collected form sets are
// whole FORM_SET opcodes, one per forms package at most; an update writes a
// list whose declared length is its size and which walks to its end
// package, leaves every other package as it was, grows each updated forms
// package by exactly the inserted opcodes when there is no end label, and
// with an end label gives the same list when made again.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "foundation/hii/hii_lib.h"
#include "foundation/uefi/uefi_lib.h"
#include "foundation/hii/ifr_walk.h"
#include "protocol/hii_ifr.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

std::vector<uint8_t> gList;      // what the database exports
std::vector<uint8_t> gUpdated;   // the last update it was given
int gUpdates = 0;

EFI_STATUS EFIAPI Export (const EFI_HII_DATABASE_PROTOCOL *This, EFI_HII_HANDLE Handle, UINTN *BufferSize,
                          EFI_HII_PACKAGE_LIST_HEADER *Buffer) {
  if (*BufferSize < gList.size ()) {
    *BufferSize = gList.size ();
    return EFI_BUFFER_TOO_SMALL;
  }
  if (!gList.empty ()) std::memcpy (Buffer, gList.data (), gList.size ());
  *BufferSize = gList.size ();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Update (const EFI_HII_DATABASE_PROTOCOL *This, EFI_HII_HANDLE Handle,
                          const EFI_HII_PACKAGE_LIST_HEADER *List) {
  // The declared length says how much to read; past the writer's buffer is
  // a sanitizer report.
  gUpdated.assign ((const uint8_t *) List, (const uint8_t *) List + List->PackageLength);
  gUpdates++;
  FUZZ_CHECK (gUpdated.size () >= sizeof (EFI_HII_PACKAGE_LIST_HEADER) + 4, "an update shorter than a list");
  return EFI_SUCCESS;
}

EFI_HII_DATABASE_PROTOCOL gDatabase;

struct Packages {
  bool Whole = false;  // declared length is the size, and the walk met the end package
  std::vector<std::pair<uint8_t, std::vector<uint8_t>>> List;
};

// The packages of a list, read here without the library's walker.
Packages Split (const std::vector<uint8_t> &Bytes) {
  Packages Out;
  if (Bytes.size () < sizeof (EFI_HII_PACKAGE_LIST_HEADER)) return Out;
  uint32_t Declared;
  std::memcpy (&Declared, &Bytes[16], 4);
  if (Declared != Bytes.size ()) return Out;
  for (size_t At = 20; At + 4 <= Declared;) {
    uint32_t Word;
    std::memcpy (&Word, &Bytes[At], 4);
    uint32_t Length = Word & 0xFFFFFF;
    uint8_t Type = (uint8_t) (Word >> 24);
    if (Length < 4 || Length > Declared - At) return Out;
    if (Type == EFI_HII_PACKAGE_END) {
      Out.Whole = At + Length == Declared;
      return Out;
    }
    Out.List.push_back ({Type, std::vector<uint8_t> (&Bytes[At], &Bytes[At] + Length)});
    At += Length;
  }
  return Out;
}

void CheckWalkers (const std::vector<uint8_t> &Bytes) {
  HII_PACKAGE_WALKER Walk (Bytes.data (), Bytes.size ());
  UINTN Length, Previous = Walk.Offset ();
  UINT8 Type;
  for (const UINT8 *Package = Walk.Next (&Length, &Type); Package; Package = Walk.Next (&Length, &Type)) {
    FUZZ_CHECK (Package == Bytes.data () + Previous && Length >= 4 && Walk.Offset () == Previous + Length &&
                  Walk.Offset () <= Walk.ListLength () && Walk.ListLength () <= Bytes.size (),
                "a package outside the list");
    Previous = Walk.Offset ();
    if (Type != EFI_HII_PACKAGE_FORMS) continue;
    HII_OPCODE_WALKER OpCodes (Package + 4, Length - 4);
    UINTN OpLength, OpPrevious = 0;
    for (const UINT8 *Op = OpCodes.Next (&OpLength); Op; Op = OpCodes.Next (&OpLength)) {
      FUZZ_CHECK (Op == Package + 4 + OpPrevious && OpLength >= 2 && OpLength == IfrLength (Op) &&
                    OpCodes.Offset () == OpPrevious + OpLength && OpCodes.Offset () <= Length - 4,
                  "an opcode outside its package");
      OpPrevious = OpCodes.Offset ();
    }
  }
}

void CheckFormSets (size_t FormsPackages) {
  EFI_IFR_FORM_SET *Buffer = nullptr;
  UINTN Size = 0;
  EFI_STATUS Status = HiiFormSetOpCodesGet ((EFI_HII_HANDLE) 1, &Buffer, &Size);
  if (Status != EFI_SUCCESS) {
    FUZZ_CHECK (Buffer == nullptr && Size == 0, "form sets on failure");
    return;
  }
  HII_OPCODE_WALKER OpCodes ((const UINT8 *) Buffer, Size);
  UINTN Length;
  size_t Count = 0;
  for (const UINT8 *Op = OpCodes.Next (&Length); Op; Op = OpCodes.Next (&Length)) {
    FUZZ_CHECK (Op[0] == EFI_IFR_FORM_SET_OP, "a collected opcode that is no form set");
    Count++;
  }
  FUZZ_CHECK (!OpCodes.Failed () && Count >= 1 && Count <= FormsPackages, "collected form sets");
  PoolFree (Buffer);
  EFI_GUID Class = {0x93039971, 0x8545, 0x4B04, {0xB4, 0x5E, 0x32, 0xEB, 0x83, 0x26, 0x04, 0x0E}};
  EFI_STRING_ID Title, Help;
  EFI_GUID Guid;
  (void) HiiFormOpCodeScan ((EFI_HII_HANDLE) 1, &Class, &Title, &Help, &Guid);
}

// Label opcodes as the creators write them.
HII_OPCODE_HANDLE Labels (UINT16 Label, const uint8_t *Extra, size_t ExtraCount) {
  HII_OPCODE_HANDLE Handle = HiiOpCodeHandleNew ();
  HiiLabelOpCodeAdd (Handle, Label);
  for (size_t Index = 0; Index < ExtraCount; Index++) {
    HiiSubtitleOpCodeAdd (Handle, (EFI_STRING_ID) (0x100 + Extra[Index]), 0);
  }
  return Handle;
}

const EFI_GUID kFormSet = {0x5A5A0001, 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 8}};

}  // namespace

void FuzzSeeds (fuzz::Seeds &Out) {
  // A form set with two forms, each holding labels 0x1000 and 0x1001 with a
  // subtitle between, in one forms package; a second list adds a strings
  // package and a second forms package.
  HII_OPCODE_HANDLE Ops = HiiOpCodeHandleNew ();
  EFI_GUID Class = {0x93039971, 0x8545, 0x4B04, {0xB4, 0x5E, 0x32, 0xEB, 0x83, 0x26, 0x04, 0x0E}};
  HiiFormSetOpCodeAdd (Ops, &kFormSet, 2, 3, &Class, 1);
  for (EFI_FORM_ID Form : {1, 2}) {
    HiiFormOpCodeAdd (Ops, Form, 4);
    HiiLabelOpCodeAdd (Ops, 0x1000);
    HiiSubtitleOpCodeAdd (Ops, 5, 0);
    HiiLabelOpCodeAdd (Ops, 0x1001);
    HiiEndOpCodeAdd (Ops);
  }
  HiiEndOpCodeAdd (Ops);
  auto Package = [&] (uint8_t Type, const uint8_t *Body, size_t Size) {
    std::vector<uint8_t> P (4);
    uint32_t Word = (uint32_t) (Size + 4) | (uint32_t) Type << 24;
    std::memcpy (P.data (), &Word, 4);
    P.insert (P.end (), Body, Body + Size);
    return P;
  };
  std::vector<uint8_t> Forms = Package (EFI_HII_PACKAGE_FORMS, Ops->Buffer, Ops->Position);
  std::vector<uint8_t> Strings = Package (EFI_HII_PACKAGE_STRINGS, (const uint8_t *) "\x00\x00", 2);
  HiiOpCodeHandleFree (Ops);
  for (int Variant = 0; Variant < 2; Variant++) {
    std::vector<uint8_t> List (20, 0x11);
    List.insert (List.end (), Forms.begin (), Forms.end ());
    if (Variant == 1) {
      List.insert (List.end (), Strings.begin (), Strings.end ());
      List.insert (List.end (), Forms.begin (), Forms.end ());
    }
    std::vector<uint8_t> End = Package (EFI_HII_PACKAGE_END, nullptr, 0);
    List.insert (List.end (), End.begin (), End.end ());
    uint32_t Length = (uint32_t) List.size ();
    std::memcpy (&List[16], &Length, 4);
    // Form 1 (or 2), labels 0x1000 and 0x1001, end label given or not.
    std::vector<uint8_t> Seed = {(uint8_t) (Variant ? 0x03 : 0x01), 0x00, 0x10, 0x01};
    Seed.insert (Seed.end (), List.begin (), List.end ());
    Out.Add (Seed);
  }

  // Opcodes written byte by byte: a form set with a class GUID, form 1, a
  // label 0x1000, a text, a label 0xFFFF and the ends; the list cut short
  // as well.  Labels 0x1000 and 0x100F, the form set's GUID not asked.
  std::vector<uint8_t> Ifr = {0x0E, 0x80 | 39};
  const uint8_t *G = (const uint8_t *) &Class;
  Ifr.insert (Ifr.end (), G, G + 16);
  Ifr.insert (Ifr.end (), {2, 0, 3, 0, 1});
  Ifr.insert (Ifr.end (), G, G + 16);
  Ifr.insert (Ifr.end (), {0x01, 0x86, 1, 0, 4, 0});
  const uint8_t Label[] = {0x5F, 21, 0x35, 0x17, 0x0B, 0x0F, 0xA0, 0x87, 0x93, 0x41,
                           0xB2, 0x66, 0x53, 0x8C, 0x38, 0xAF, 0x48, 0xCE, 0x00};
  Ifr.insert (Ifr.end (), Label, Label + sizeof (Label));
  Ifr.insert (Ifr.end (), {0x00, 0x10});
  Ifr.insert (Ifr.end (), {0x03, 8, 5, 0, 6, 0, 0, 0});
  Ifr.insert (Ifr.end (), Label, Label + sizeof (Label));
  Ifr.insert (Ifr.end (), {0xFF, 0xFF, 0x29, 0x02, 0x29, 0x02});
  std::vector<uint8_t> List (16, 0x42);
  List.insert (List.end (), {0, 0, 0, 0});
  std::vector<uint8_t> Forms2 = Package (EFI_HII_PACKAGE_FORMS, Ifr.data (), Ifr.size ());
  List.insert (List.end (), Forms2.begin (), Forms2.end ());
  List.insert (List.end (), {0x04, 0x00, 0x00, 0xDF});
  uint32_t Length = (uint32_t) List.size ();
  std::memcpy (&List[16], &Length, 4);
  std::vector<uint8_t> Seed = {0x05, 0x00, 0x10, 0x0F};
  Seed.insert (Seed.end (), List.begin (), List.end ());
  Out.Add (Seed);
  Out.Add (std::vector<uint8_t> (Seed.begin (), Seed.begin () + 44));
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t *Data, size_t Size) {
  fuzz::Run Scope;
  if (Size < 4) {
    return 0;
  }
  gDatabase.ExportPackageLists = Export;
  gDatabase.UpdatePackageList = Update;
  gHiiDatabase = &gDatabase;
  uint8_t Choice = Data[0];
  EFI_FORM_ID FormId = (EFI_FORM_ID) (1 + ((Choice >> 1) & 1));
  UINT16 StartLabel = (UINT16) (Data[1] | Data[2] << 8);
  UINT16 EndLabel = (UINT16) (StartLabel + (Data[3] & 0x0F));
  bool WithEnd = (Choice & 1) != 0;
  size_t Extra = (Choice >> 2) & 7;
  gList.assign (Data + 4, Data + Size);
  gList.shrink_to_fit ();
  gUpdates = 0;

  CheckWalkers (gList);
  // A database exports at least a list header (the update copies it before
  // looking at the size, reported), so shorter bytes go to the walkers only.
  if (gList.size () < sizeof (EFI_HII_PACKAGE_LIST_HEADER)) {
    return 0;
  }
  Packages Before = Split (gList);
  size_t FormsPackages = 0;
  for (const auto &P : Before.List) FormsPackages += P.first == EFI_HII_PACKAGE_FORMS;
  CheckFormSets (FormsPackages + 1000 * !Before.Whole);

  HII_OPCODE_HANDLE Start = Labels (StartLabel, Data + 4, std::min (Extra, Size - 4));
  HII_OPCODE_HANDLE End = WithEnd ? Labels (EndLabel, nullptr, 0) : nullptr;
  const EFI_GUID *Guid = (Choice & 0x20) ? &kFormSet : nullptr;
  EFI_STATUS Status = HiiFormUpdate ((EFI_HII_HANDLE) 1, Guid, FormId, Start, End);
  if (std::getenv ("FUZZ_TRACE")) std::fprintf (stderr, "update status %llx\n", (unsigned long long) Status);
  FUZZ_CHECK ((Status == EFI_SUCCESS) == (gUpdates == 1), "an update reported but not made, or the reverse");
  if (Status == EFI_SUCCESS) {
    Packages After = Split (gUpdated);
    FUZZ_CHECK (After.Whole, "an updated list that does not walk to its end");
    CheckWalkers (gUpdated);
    Packages Old = Split (gList);
    FUZZ_CHECK (After.List.size () <= Old.List.size () || !Old.Whole, "packages appeared");
    if (Old.Whole) {
      FUZZ_CHECK (After.List.size () == Old.List.size (), "packages lost");
      // Everything of the start handle but its first opcode, the label.
      size_t Inserted = Start->Position - (Start->Buffer[1] & 0x7F);
      for (size_t Index = 0; Index < Old.List.size (); Index++) {
        const auto &A = Old.List[Index], &B = After.List[Index];
        FUZZ_CHECK (A.first == B.first, "a package changed type");
        if (A.first != EFI_HII_PACKAGE_FORMS) {
          FUZZ_CHECK (A.second == B.second, "a package that is not a forms package changed");
        } else if (!WithEnd) {
          FUZZ_CHECK (B.second.size () == A.second.size () || B.second.size () == A.second.size () + Inserted,
                      "a forms package grew by other than the inserted opcodes");
        }
      }
      if (WithEnd) {
        std::vector<uint8_t> First = gUpdated;
        gList = First;
        gUpdates = 0;
        FUZZ_CHECK (HiiFormUpdate ((EFI_HII_HANDLE) 1, Guid, FormId, Start, End) == EFI_SUCCESS && gUpdated == First,
                    "replacing between the same labels twice gave another list");
      }
    }
  } else {
    FUZZ_CHECK (Status == EFI_NOT_FOUND || Status == EFI_OUT_OF_RESOURCES, "update status");
  }
  HiiOpCodeHandleFree (Start);
  if (End) HiiOpCodeHandleFree (End);
  return 0;
}
