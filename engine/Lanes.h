// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <cstddef>

/** Voices render side by side, one voice per vector lane: each quantity of the voices' running
    state is kept as one aligned array with an element per voice, so a vector load takes it for
    several voices at once.
*/
constexpr int maxVoiceLanes = 8;

template <typename T> struct alignas (64) Lanes
{
    T values[maxVoiceLanes] {};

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
