#include "sim/device.h"

#include "net/link.h"  // refused
