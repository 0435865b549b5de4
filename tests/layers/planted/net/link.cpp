#include "./link.h"  // refused: a relative or absolute path

#include <../ui/window.h>        // refused: a relative or absolute path
#include </usr/include/stdio.h>  // refused: a relative or absolute path
#include <net/if.h>
#include <ui/window.h>  // refused: net/ may not include this folder's headers

#include <string>

#include "../app/look.h"  // refused: a relative or absolute path
#include "link.h"         // refused: a bare name
#include "link.moc"
#include "net/link.h"
#include "net/missing.h"  // refused: no such header in the tree
#include "net\link.h"     // refused: a relative or absolute path
#include "nte/link.h"     // refused: no such header in the tree
#include "ui/ui_unit1.h"  // refused: net/ may not include this folder's headers
#include "ui/window.h"    // refused: net/ may not include this folder's headers
#include "window.moc"     // refused: a bare name
