// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

// The entry points libFuzzer calls, and ReplayMain.cpp in the regular build. Every target defines
// LLVMFuzzerTestOneInput; LLVMFuzzerInitialize, run once before the first input, is optional.

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);
extern "C" __attribute__ ((weak)) int LLVMFuzzerInitialize (int* argc, char*** argv);
