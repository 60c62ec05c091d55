// pcdtool's layout: the PEI and DXE images of the configuration database
// from one global token manifest.
//
//   guid NAME 01234567-89AB-CDEF-0123-456789ABCDEF
//   skus 0 1 2                      # the SKU ids SetSku accepts
//   image pei {                     # tokens 1..P, then "image dxe" P+1..
//     names                         # carry the token name table
//     token N SPACE NAME KIND ARGS... [ex NUMBER] [tail]
//     sku ID { token N VALUE }      # the value token N takes in SKU ID
//   }
//
// KIND ARGS: bool|uint8|uint16|uint32|uint64 VALUE; buffer MAX "HEX";
// string MAX "TEXT"; vpd uint8..uint64|buffer MAX OFFSET;
// hii uint8..uint64 VALUE|buffer MAX "HEX"|string MAX "TEXT", then
// var "NAME" GUID OFFSET [attributes N] [lock]; nvdefaults MAX { store GUID
// SIZE; default SKU ID; delta SKU ID OFFSET:BYTE... }.  "tail" puts a zero
// value in the zero-initialised tail.  Ex tokens come after the others of
// their image.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pcdtool {

struct Images {
  std::vector<uint8_t> Pei, Dxe;  // raw section contents: image, then SKU records
  unsigned PeiTokenCount = 0;
};

// Lays out the manifest Text.  Throws fvbuild::BuildError.
Images Build (const std::string &Text);

// Build for callers that want no exceptions: false with the message.
bool TryBuild (const std::string &Text, Images *Out, std::string *Error);

}  // namespace pcdtool
