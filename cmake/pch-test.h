// What the tests include, QtTest with it: compiled once for all tests of a
// kind (see tests/CMakeLists.txt).
#pragma once

#include "pch-core.h"

#include <QtTest>
