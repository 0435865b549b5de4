#include "sim/device.h"

#include "net/link.h"  // refused: sim/ may not include this folder's headers
