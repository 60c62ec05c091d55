// Tokenseed's image: the service is pcd_pei; the image gives it the caller
// identity its reports carry, the name of its file in the boot volume.
#include "pcd/pei/tokenseed.h"

extern "C" const EFI_GUID gPeiCallerId = gTokenseedFileGuid;
