// Firstlight's image: the entry and everything behind it live in pei_core;
// the image only takes them in whole.
#include "pei/core/pei_core.h"
