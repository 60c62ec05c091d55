// Tokenbase's image: the service is pcd_dxe; the image names itself by its
// file in status codes.
#include "pcd/dxe/tokenbase.h"

extern "C" const EFI_GUID gImageFileGuid = gTokenbaseFileGuid;
