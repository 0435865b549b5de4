#pragma once
#include <QWidget>

#include "app/look.h"  // refused
#include "net/link.h"
