// The host image reader's checks before it maps a file: the ELF header,
// the program headers, every segment's file range and the notes.
//
// Whatever the bytes, the check ends with a reason or with a file whose
// loadable segments all lie inside it (what makes the later mapping safe).
#include <elf.h>

#include <cstring>

#include "tests/fuzz/fuzz_support.h"
#include "tools/imagehost/host_image.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t *Data, size_t Size) {
  fuzz::Run Scope;
  std::vector<char> File (Data, Data + Size);
  std::string Reason = hostimage::LoadedImage::Check (File);
  if (!Reason.empty ()) {
    return 0;
  }
  FUZZ_CHECK (Size >= sizeof (Elf64_Ehdr), "accepted without a header");
  Elf64_Ehdr Header;
  std::memcpy (&Header, Data, sizeof (Header));
  for (unsigned Index = 0; Index < Header.e_phnum; ++Index) {
    Elf64_Phdr Segment;
    FUZZ_CHECK (Header.e_phoff + (Index + 1) * sizeof (Segment) <= Size, "program header outside the file");
    std::memcpy (&Segment, Data + Header.e_phoff + Index * sizeof (Segment), sizeof (Segment));
    if (Segment.p_type == PT_LOAD && Segment.p_filesz != 0) {
      FUZZ_CHECK (Segment.p_offset <= Size && Segment.p_filesz <= Size - Segment.p_offset,
                  "segment " + std::to_string (Index) + " past the end");
    }
  }
  return 0;
}

// A minimal image: an x86-64 shared object with one executable segment
// holding its entry, and a subsystem note.
void FuzzSeeds (fuzz::Seeds &Out) {
  std::vector<uint8_t> Image (0x200, 0);
  Elf64_Ehdr Header = {};
  std::memcpy (Header.e_ident, ELFMAG, SELFMAG);
  Header.e_ident[EI_CLASS] = ELFCLASS64;
  Header.e_ident[EI_DATA] = ELFDATA2LSB;
  Header.e_ident[EI_VERSION] = EV_CURRENT;
  Header.e_type = ET_DYN;
  Header.e_machine = EM_X86_64;
  Header.e_version = EV_CURRENT;
  Header.e_entry = 0x100;
  Header.e_phoff = sizeof (Header);
  Header.e_ehsize = sizeof (Header);
  Header.e_phentsize = sizeof (Elf64_Phdr);
  Header.e_phnum = 2;
  std::memcpy (Image.data (), &Header, sizeof (Header));
  Elf64_Phdr Load = {PT_LOAD, PF_R | PF_X, 0, 0, 0, 0x200, 0x200, 0x1000};
  Elf64_Phdr Note = {PT_NOTE, PF_R, 0x180, 0x180, 0x180, 20, 20, 4};
  std::memcpy (Image.data () + sizeof (Header), &Load, sizeof (Load));
  std::memcpy (Image.data () + sizeof (Header) + sizeof (Load), &Note, sizeof (Note));
  const uint8_t Subsystem[20] = {4, 0, 0, 0, 4, 0, 0, 0, 1, 0, 0, 0, 'E', 'F', 'I', 0, 11, 0, 1, 0};
  std::memcpy (Image.data () + 0x180, Subsystem, sizeof (Subsystem));
  Out.Add (Image);
  Image.resize (0x100);
  Out.Add (Image);
}
