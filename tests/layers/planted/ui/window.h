#pragma once
#include <QWidget>

#include "app/look.h"  // refused: ui/ may not include this folder's headers
#include "net/link.h"
