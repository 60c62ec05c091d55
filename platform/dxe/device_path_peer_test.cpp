// libefivar's device-path formatter, the independent peer of the text tests.
#include <string>

extern "C" {
#include <efivar/efivar.h>
}

std::string PeerFormat (const void *Path, size_t Size) {
  char Text[4096];
  ssize_t Count = efidp_format_device_path (Text, sizeof Text, static_cast<const_efidp> (Path), static_cast<ssize_t> (Size));
  return Count > 0 ? std::string (Text) : std::string ();
}
