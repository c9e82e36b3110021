// What the tests include, less QtTest's own headers (those read the test's
// folder from macros set per test, which a shared precompiled header cannot
// hold): compiled once for all tests of a kind (see tests/CMakeLists.txt).
#pragma once

#include "pch-core.h"
