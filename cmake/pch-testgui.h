// What the window tests include, less QtTest's own headers (see pch-test.h):
// compiled once for all window tests (see tests/CMakeLists.txt).
#pragma once

#include "pch-widgets.h"
