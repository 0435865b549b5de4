#include "./link.h"  // refused

#include <net/if.h>
#include <ui/window.h>  // refused

#include <string>

#include "../app/look.h"  // refused
#include "link.h"         // refused
#include "link.moc"
#include "net/link.h"
#include "net/missing.h"  // refused
#include "nte/link.h"     // refused
#include "ui/ui_unit1.h"  // refused
#include "ui/window.h"    // refused
#include "window.moc"     // refused
