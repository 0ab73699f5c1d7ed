#pragma once
// What nearly every test batch includes, precompiled once per optimisation level and shared by the test
// executables (cmake/Velmora.cmake, VM_PCH). A test source still includes what it uses.
#include <gtest/gtest.h>

#include <random>

#include "library.hpp"
#include "samples_dir.hpp"
