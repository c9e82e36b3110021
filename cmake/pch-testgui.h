// What the window tests include, QtTest with it: compiled once for all window
// tests (see tests/CMakeLists.txt).
#pragma once

#include "pch-widgets.h"

#include <QtTest>
