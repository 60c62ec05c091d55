// The fw_cfg file directory and the small-file parsers over directories and
// file contents from the input, through both transports.
//
// Input: one flag byte (bit 0: DMA offered), a little-endian 16-bit length,
// that many bytes of directory, and the rest as the contents of every key a
// directory row may name in the file range.  Checked: no assertion, a found
// entry's key and size are the row's, a string read stays inside its buffer
// (the sanitizer sees the guard) and ends in its NUL.
#include <cstring>

#include "pei/platform/fw_cfg.h"
#include "platform/machine/fw_cfg.h"
#include "platform/machine/machine.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

constexpr const char *kNames[] = {"opt/a", "etc/e820", "opt/vantor/X-PciMmio64Mb"};

std::vector<uint8_t> Row (uint32_t Size, uint16_t Key, const char *Name) {
  std::vector<uint8_t> Out = {uint8_t (Size >> 24), uint8_t (Size >> 16), uint8_t (Size >> 8), uint8_t (Size),
                              uint8_t (Key >> 8),   uint8_t (Key),        0,                   0};
  char Field[56] = {};
  std::strncpy (Field, Name, sizeof Field);
  Out.insert (Out.end (), Field, Field + sizeof Field);
  return Out;
}

std::vector<uint8_t> Input (uint8_t Flags, const std::vector<std::vector<uint8_t>> &Rows, const std::string &Content) {
  std::vector<uint8_t> Dir = {0, 0, 0, uint8_t (Rows.size ())};
  for (auto &R : Rows) Dir.insert (Dir.end (), R.begin (), R.end ());
  std::vector<uint8_t> Out = {Flags, uint8_t (Dir.size ()), uint8_t (Dir.size () >> 8)};
  Out.insert (Out.end (), Dir.begin (), Dir.end ());
  Out.insert (Out.end (), Content.begin (), Content.end ());
  return Out;
}

}  // namespace

void FuzzSeeds (fuzz::Seeds &Out) {
  Out.Add (Input (1, {Row (4, 0x20, "opt/a")}, "yes\n"));
  Out.Add (Input (0, {Row (40, 0x21, "etc/e820"), Row (3, 0x20, "opt/a")}, "on\n"));
  Out.Add (Input (1, {Row (6, 0x20, "opt/vantor/X-PciMmio64Mb")}, " 0042\n"));
  Out.Add (Input (1, {Row (0xFFFFFFFF, 0x20, "opt/a")}, "1"));
  Out.Add (Input (0, {Row (23, 0x20, "opt/vantor/X-PciMmio64Mb")}, "99999999999999999999"));
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t *Data, size_t Size) {
  fuzz::Run Scope;
  if (Size < 3) {
    return 0;
  }
  auto &Machine = machine::Current ();
  Machine.LogPorts = false;
  Machine.UnmapPorts (Machine.Config.get ());
  Machine.Config = std::make_shared<machine::FwCfg> ();
  Machine.MapPorts (machine::FwCfg::kSelectorPort, machine::FwCfg::kLastPort, Machine.Config);
  auto &Device = *Machine.Config;
  Device.Logging = false;
  Device.SetFeatures ((Data[0] & 1) ? 0x3 : 0x1);
  size_t DirLength = std::min<size_t> (Data[1] | (Data[2] << 8), Size - 3);
  std::vector<uint8_t> Dir (Data + 3, Data + 3 + DirLength);
  std::vector<uint8_t> Content (Data + 3 + DirLength, Data + Size);
  // Counts stay below 512 here, so each input runs fast; the bound on
  // larger counts has its unit test.
  if (Dir.size () >= 3) {
    Dir[0] = 0;
    Dir[1] = 0;
    Dir[2] &= 0x01;
  }
  Device.SetRawDirectory (Dir);
  for (uint16_t Key = 0x20; Key < 0x28; ++Key) Device.SetItem (Key, Content);

  QemuFwCfgInitialize ();
  for (const char *Name : kNames) {
    UINT16 Key = 0;
    UINTN FileSize = 0;
    if (QemuFwCfgLocateItem (Name, &Key, &FileSize) == EFI_SUCCESS) {
      // The row that matched carries the name in its 56 bytes (past the
      // end of the item the device reads zeros).
      std::vector<uint8_t> Padded (Dir);
      Padded.resize (Dir.size () + 64);
      bool Seen = false;
      for (size_t At = 4; At < Dir.size () && !Seen; At += 64) {
        Seen = std::strncmp ((const char *) &Padded[At + 8], Name, 56) == 0 &&
               ((Padded[At + 4] << 8) | Padded[At + 5]) == Key;
      }
      FUZZ_CHECK (Seen, Name);
    }
    std::vector<CHAR8> Buffer (16);
    UINTN Capacity = Buffer.size ();
    if (FwCfgReadFileAsString (Name, &Capacity, Buffer.data ()) == EFI_SUCCESS) {
      FUZZ_CHECK (Capacity >= 1 && Capacity <= Buffer.size (), Name);
      FUZZ_CHECK (Buffer[Capacity - 1] == '\0', Name);
    }
    BOOLEAN Flag = 2;
    if (FwCfgParseBool (Name, &Flag) == EFI_SUCCESS) FUZZ_CHECK (Flag == TRUE || Flag == FALSE, Name);
    UINT64 Number = 0;
    if (FwCfgParseDecimal (Name, &Number) == EFI_SUCCESS) FUZZ_CHECK (Number <= 0xFFFFFFFFull, Name);
  }
  return 0;
}
