// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <cstddef>

/** The instrument's voices: every count of voices, lanes and stereo slots derives from this one.
    Each voice renders in a vector lane of its own, and the widest vectors the voices use hold
    eight doubles, so the lanes fill whole vectors on every instruction set.
*/
constexpr int numVoices = 8;

/** One quantity of the voices' running state, one element per voice, aligned so that a vector load
    takes it for several voices at once.
*/
template <typename T> struct alignas (64) Lanes
{
    T values[numVoices] {};

    T* data() noexcept { return values; }
    const T* data() const noexcept { return values; }
    T& operator[] (int lane) noexcept { return values[lane]; }
    T operator[] (int lane) const noexcept { return values[lane]; }

    void fill (T value) noexcept
    {
        for (auto& v : values)
            v = value;
    }
};
