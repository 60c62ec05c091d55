// libefiboot and libefivar behind the plain interface of the tests.
#include "setup/loadoption/loadopt_peer_test.h"

extern "C" {
#include <efivar/efiboot.h>
#include <efivar/efivar.h>
}

namespace loadopt_peer {

// Puts libefiboot and libefivar behind functions that take and return plain vectors and strings,
// so tests can compare results without touching the library's types. Read takes a stored load
// option apart and stops at the validity check, leaving the other fields at their defaults. Create
// goes the opposite way, from fields to bytes. HardDriveFilePath builds a packed device path that
// can serve as Create's Path argument.
Reading Read (const std::vector<uint8_t> &Value) {
  Reading Out;
  std::vector<uint8_t> Copy (Value);
  Copy.resize (Value.size () + 8);  // libefiboot may look at the whole header of a short value
  auto *Option = reinterpret_cast<efi_load_option *> (Copy.data ());
  Out.Valid = efi_loadopt_is_valid (Option, Value.size ()) != 0;
  if (!Out.Valid) {
    return Out;
  }
  const unsigned char *Description = efi_loadopt_desc (Option, (ssize_t) Value.size ());
  if (Description != nullptr) {
    Out.Description = reinterpret_cast<const char *> (Description);
  }
  Out.PathLength = efi_loadopt_pathlen (Option, (ssize_t) Value.size ());
  uint8_t *Data = nullptr;
  size_t DataSize = 0;
  // Optional stays empty both when the call fails and when it yields no data pointer.
  if (efi_loadopt_optional_data (Option, Value.size (), &Data, &DataSize) >= 0 && Data != nullptr) {
    Out.Optional.assign (Data, Data + DataSize);
  }
  efidp Path = efi_loadopt_path (Option, (ssize_t) Value.size ());
  if (Path != nullptr) {
    char Text[4096];
    // PathLength was filled in above and bounds the formatting here, so this call has to follow
    // efi_loadopt_pathlen.
    ssize_t Count = efidp_format_device_path (Text, sizeof Text, Path, Out.PathLength);
    if (Count > 0) {
      Out.PathText.assign (Text);
    }
  }
  return Out;
}

std::vector<uint8_t> Create (uint32_t Attributes, const std::vector<uint8_t> &Path, const std::string &Description,
                             const std::vector<uint8_t> &Optional) {
  std::vector<uint8_t> Path2 (Path);
  std::string Desc (Description);
  std::vector<uint8_t> Data (Optional);
  // The first call has no buffer and only asks for the size; the second fills a buffer of exactly
  // that size. A failed first call gives an empty vector.
  ssize_t Size = efi_loadopt_create (nullptr, 0, Attributes, (efidp) Path2.data (), (ssize_t) Path2.size (),
                                     (unsigned char *) Desc.c_str (), Data.empty () ? nullptr : Data.data (),
                                     Data.size ());
  std::vector<uint8_t> Out (Size > 0 ? (size_t) Size : 0);
  if (Size > 0) {
    efi_loadopt_create (Out.data (), Size, Attributes, (efidp) Path2.data (), (ssize_t) Path2.size (),
                        (unsigned char *) Desc.c_str (), Data.empty () ? nullptr : Data.data (), Data.size ());
  }
  return Out;
}

std::vector<uint8_t> HardDriveFilePath (uint32_t Partition, uint64_t Start, uint64_t Size, const std::string &File) {
  uint8_t Signature[16] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xF0, 0x01};
  std::vector<uint8_t> Out (1024);
  std::string Name (File);
  ssize_t At = efidp_make_hd (Out.data (), (ssize_t) Out.size (), Partition, Start, Size, Signature,
                              EFIDP_HD_FORMAT_GPT, EFIDP_HD_SIGNATURE_GUID);
  // At is the running offset: each node starts where the previous one ended, and the space left
  // shrinks by the same amount.
  At += efidp_make_file (Out.data () + At, (ssize_t) Out.size () - At, Name.data ());
  At += efidp_make_end_entire (Out.data () + At, (ssize_t) Out.size () - At);
  Out.resize ((size_t) At);
  return Out;
}

}  // namespace loadopt_peer
