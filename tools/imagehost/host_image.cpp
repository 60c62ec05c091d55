// Host image loader: anonymous memory file per load, dlopen under that file's
// name, entry point from the ELF header.
#include "tools/imagehost/host_image.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace hostimage {

namespace {

// Checks the ELF header and finds the entry address, which must lie in an
// executable loaded segment.  Returns an empty string or the reason.
std::string FindEntry (const std::vector<char> &File, uint64_t &Entry) {
  // This has to come first: the copy below reads a whole header, and FindSubsystem repeats that
  // copy without a size check of its own.
  if (File.size () < sizeof (Elf64_Ehdr)) {
    return "file is too small for an ELF header";
  }
  Elf64_Ehdr Header;
  std::memcpy (&Header, File.data (), sizeof (Header));
  if (std::memcmp (Header.e_ident, ELFMAG, SELFMAG) != 0 || Header.e_ident[EI_CLASS] != ELFCLASS64) {
    return "not a 64-bit ELF file";
  }
  if (Header.e_type != ET_DYN || Header.e_machine != EM_X86_64) {
    return "not an x86-64 shared object";
  }
  // Dividing the space left avoids a product that could overflow. A 1000-byte file with e_phoff 64
  // has room for 936 / 56 = 16 headers.
  if (Header.e_phentsize != sizeof (Elf64_Phdr) || Header.e_phoff > File.size () ||
      Header.e_phnum > (File.size () - Header.e_phoff) / sizeof (Elf64_Phdr)) {
    return "program headers lie outside the file";
  }
  if (Header.e_entry == 0) {
    return "image has no entry address";
  }
  // The loader maps segments straight from the file: a range past its end
  // would be a mapping whose touch ends the process (a truncated copy).
  for (unsigned Index = 0; Index < Header.e_phnum; ++Index) {
    Elf64_Phdr Segment;
    // Copied out because e_phoff comes from the file and need not be aligned for the struct.
    std::memcpy (&Segment, File.data () + Header.e_phoff + Index * sizeof (Segment), sizeof (Segment));
    // Segments without file bytes are exempt, as their offset maps nothing. The length is compared
    // with what remains behind the offset, so no sum can wrap.
    if (Segment.p_type != PT_NULL && Segment.p_filesz != 0 &&
        (Segment.p_offset > File.size () || Segment.p_filesz > File.size () - Segment.p_offset)) {
      return "segment " + std::to_string (Index) + " lies past the end of the file (truncated image?)";
    }
    if (Segment.p_type == PT_LOAD && Segment.p_filesz > Segment.p_memsz) {
      return "segment " + std::to_string (Index) + " holds more file bytes than it maps";
    }
  }
  // A separate pass, because finding the entry returns at once; in a single loop the segments
  // after it would go unchecked.
  for (unsigned Index = 0; Index < Header.e_phnum; ++Index) {
    Elf64_Phdr Segment;
    std::memcpy (&Segment, File.data () + Header.e_phoff + Index * sizeof (Segment), sizeof (Segment));
    // The end is exclusive: a segment at 0x1000 with p_memsz 0x500 takes an entry of 0x14FF but
    // not 0x1500.
    if (Segment.p_type == PT_LOAD && (Segment.p_flags & PF_X) != 0 && Header.e_entry >= Segment.p_vaddr &&
        Header.e_entry - Segment.p_vaddr < Segment.p_memsz) {
      Entry = Header.e_entry;
      return {};
    }
  }
  return "entry address is outside every executable segment";
}

// The subsystem note the build puts into every image: owner "EFI", type 1,
// a 16-bit subsystem, then a 16-bit phase (1 for a PEI module) where the
// note is long enough.  Absent or malformed notes leave the defaults.
uint16_t FindSubsystem (const std::vector<char> &File, bool &PeiModule) {
  PeiModule = false;
  Elf64_Ehdr Header;
  // Relies on FindEntry having accepted the file, which both callers make sure of first.
  std::memcpy (&Header, File.data (), sizeof (Header));
  for (unsigned Index = 0; Index < Header.e_phnum; ++Index) {
    Elf64_Phdr Segment;
    std::memcpy (&Segment, File.data () + Header.e_phoff + Index * sizeof (Segment), sizeof (Segment));
    if (Segment.p_type != PT_NOTE || Segment.p_offset > File.size () || Segment.p_filesz > File.size () - Segment.p_offset) {
      continue;
    }
    uint64_t At = Segment.p_offset;
    uint64_t End = Segment.p_offset + Segment.p_filesz;
    // At stays at or below End because each note is measured before it is stepped over, so the
    // unsigned difference cannot wrap.
    while (End - At >= sizeof (Elf64_Nhdr)) {
      Elf64_Nhdr Note;
      std::memcpy (&Note, File.data () + At, sizeof (Note));
      // Name and descriptor are padded to four bytes: a 5-byte name takes 8. Widening to 64 bits
      // first keeps a size near 4 GiB from wrapping to a small one.
      uint64_t NameBytes = (uint64_t (Note.n_namesz) + 3) & ~3ull;
      uint64_t DescBytes = (uint64_t (Note.n_descsz) + 3) & ~3ull;
      if (NameBytes + DescBytes > End - At - sizeof (Note)) {
        // Gives up on this segment alone; a later note segment may still hold the note.
        break;
      }
      const char *Name = File.data () + At + sizeof (Note);
      // The name size of 4 counts the terminating zero, which the comparison covers too.
      if (Note.n_type == 1 && Note.n_namesz == 4 && std::memcmp (Name, "EFI", 4) == 0 && Note.n_descsz >= 2) {
        uint16_t Subsystem;
        std::memcpy (&Subsystem, Name + NameBytes, sizeof (Subsystem));
        if (Note.n_descsz >= 4) {
          uint16_t Phase;
          std::memcpy (&Phase, Name + NameBytes + 2, sizeof (Phase));
          PeiModule = Phase == 1;
        }
        return Subsystem;
      }
      At += sizeof (Note) + NameBytes + DescBytes;
    }
  }
  // Reached when no segment holds a matching note; PeiModule is still false then.
  return 10;
}

}  // namespace

bool LoadedImage::Recognises (const void *Data, size_t Size) {
  // Size is tested first, so a shorter buffer is not read. A match says only that the magic is
  // there; Check judges the rest.
  return Size >= SELFMAG && std::memcmp (Data, ELFMAG, SELFMAG) == 0;
}

std::string LoadedImage::Check (const std::vector<char> &File) {
  uint64_t Entry = 0;
  std::string Reason = FindEntry (File, Entry);
  if (Reason.empty ()) {
    bool Pei = false;
    (void) FindSubsystem (File, Pei);  // walks the notes, which come from the file too
  }
  return Reason;
}

std::unique_ptr<LoadedImage> LoadedImage::Load (const std::string &Path, std::string &Error) {
  std::ifstream Input (Path, std::ios::binary);
  if (!Input) {
    Error = Path + ": cannot open: " + std::strerror (errno);
    return nullptr;
  }
  std::vector<char> File ((std::istreambuf_iterator<char> (Input)), std::istreambuf_iterator<char> ());
  return LoadBytes (File, Path, Error);
}

std::unique_ptr<LoadedImage> LoadedImage::LoadBytes (const std::vector<char> &File, const std::string &Path,
                                                     std::string &Error) {
  uint64_t EntryAddress = 0;
  // Refusing here, before the memory file exists, means a bad image costs no descriptor and no
  // mapping.
  if (std::string Reason = FindEntry (File, EntryAddress); !Reason.empty ()) {
    Error = Path + ": " + Reason;
    return nullptr;
  }

  // The constructor is private, so make_unique cannot call it. From here on an early return
  // destroys Image, and its destructor releases what has been acquired so far.
  std::unique_ptr<LoadedImage> Image (new LoadedImage ());
  Image->SourcePath = Path;
  Image->ImageSubsystem = FindSubsystem (File, Image->Pei);
  Image->FileSize = File.size ();
  {
    Elf64_Ehdr Header;
    std::memcpy (&Header, File.data (), sizeof (Header));
    for (unsigned Index = 0; Index < Header.e_phnum; ++Index) {
      Elf64_Phdr Segment;
      std::memcpy (&Segment, File.data () + Header.e_phoff + Index * sizeof (Segment), sizeof (Segment));
      if (Segment.p_type == PT_LOAD) {
        // Measured from address zero to the highest segment end: segments at 0 with 0x800 bytes
        // and at 0x1000 with 0x500 give 0x1500.
        Image->Mapped = std::max<uint64_t> (Image->Mapped, Segment.p_vaddr + Segment.p_memsz);
      }
    }
  }
  // Takes the part behind the last slash. Without a slash, npos + 1 wraps to 0 and the whole path
  // is used.
  Image->MemoryFile = memfd_create (Path.substr (Path.find_last_of ('/') + 1).c_str (), MFD_CLOEXEC);
  if (Image->MemoryFile < 0) {
    Error = Path + ": memfd_create: " + std::strerror (errno);
    return nullptr;
  }
  size_t Written = 0;
  while (Written < File.size ()) {
    // A write may take fewer bytes than asked, so the loop goes on from Written. An interrupted
    // call is repeated, and one that writes nothing ends the load.
    ssize_t Count = write (Image->MemoryFile, File.data () + Written, File.size () - Written);
    if (Count < 0 && errno == EINTR) {
      continue;
    }
    if (Count <= 0) {
      Error = Path + ": writing the image copy: " + std::strerror (errno);
      return nullptr;
    }
    Written += static_cast<size_t> (Count);
  }

  std::string Name = "/proc/self/fd/" + std::to_string (Image->MemoryFile);
  // RTLD_NOW binds the undefined routines at once, so a missing one fails the load here instead of
  // ending the process at its first call. RTLD_LOCAL keeps this image's symbols from serving later
  // ones.
  Image->Handle = dlopen (Name.c_str (), RTLD_NOW | RTLD_LOCAL);
  if (Image->Handle == nullptr) {
    Error = Path + ": " + dlerror ();
    return nullptr;
  }
  link_map *Map = nullptr;
  if (dlinfo (Image->Handle, RTLD_DI_LINKMAP, &Map) != 0 || Map == nullptr) {
    Error = Path + ": " + dlerror ();
    return nullptr;
  }
  // l_addr is the difference between linked and mapped addresses, so the ELF entry is added to it:
  // 0x7F0000000000 and 0x1120 give 0x7F0000001120.
  Image->LoadBase = static_cast<uintptr_t> (Map->l_addr);
  Image->Entry = reinterpret_cast<IMAGE_ENTRY> (Image->LoadBase + EntryAddress);
  return Image;
}

LoadedImage::~LoadedImage () {
  // Both members are tested because LoadBytes may drop an image that has no handle yet, or no
  // memory file. Unmapping goes before closing, so the descriptor number is not free for reuse
  // while the image is loaded.
  if (Handle != nullptr) {
    dlclose (Handle);
  }
  if (MemoryFile >= 0) {
    close (MemoryFile);
  }
}

}  // namespace hostimage
