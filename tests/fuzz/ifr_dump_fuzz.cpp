// The emulated browser's IFR disassembler on any opcode bytes and forms
// packages.
//
// Each opcode listed lies inside the input, in order, and a listing that is
// not complete says why.
#include "platform/hii/ifr_dump.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

void Check (const hii::IfrListing &Listing, size_t Size) {
  size_t End = 0;
  for (const hii::IfrOp &Op : Listing.Ops) {
    FUZZ_CHECK (Op.Offset >= End && Op.Length != 0 && Op.Length <= Size && Op.Offset <= Size - Op.Length,
                "opcode at " + std::to_string (Op.Offset) + " outside the input");
    End = Op.Offset + Op.Length;
    (void) Op.Line ();
  }
  FUZZ_CHECK (Listing.Ok || !Listing.Error.empty (), "a failed listing without a reason");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t *Data, size_t Size) {
  fuzz::Run Scope;
  Check (hii::DisassembleIfr (Data, Size), Size);
  hii::IfrListing Package = hii::DisassembleFormsPackage (Data, Size);
  FUZZ_CHECK (Package.Ok || !Package.Error.empty (), "a failed package without a reason");
  return 0;
}

// A form set holding a form with a check box, each scope closed.
void FuzzSeeds (fuzz::Seeds &Out) {
  std::vector<uint8_t> Ops = {0x0E, 0x98, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 3, 0, 0,  // FORM_SET
                              0x01, 0x86, 1, 0, 2, 0,                                                    // FORM
                              0x06, 0x8E, 4, 0, 5, 0, 0, 1, 1, 0, 0, 0, 0, 0,                            // CHECKBOX
                              0x29, 0x02, 0x29, 0x02, 0x29, 0x02};                                        // ENDs
  Out.Add (Ops);
  std::vector<uint8_t> Package = {0, 0, 0, 2};
  Package.insert (Package.end (), Ops.begin (), Ops.end ());
  Package[0] = (uint8_t) Package.size ();
  Out.Add (Package);
}
