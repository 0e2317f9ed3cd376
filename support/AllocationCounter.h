// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

/** Counts heap calls (malloc, calloc, realloc, the aligned forms, and free of a non-null pointer)
    made on the calling thread while an instance is alive. Counting happens at the C allocator,
    below operator new, because JUCE's containers call malloc directly. Plain glibc builds define
    the counting allocator; sanitizer builds count through the sanitizer's allocation hooks (where a
    realloc may count as an allocation and a free); elsewhere `available()` is false and the count
    stays 0.
*/
namespace test
{
class ScopedAllocationCount
{
public:
    ScopedAllocationCount();
    ~ScopedAllocationCount();

    /** Heap calls on this thread since construction. */
    long count() const;

    static bool available();

    ScopedAllocationCount (const ScopedAllocationCount&) = delete;
    ScopedAllocationCount& operator= (const ScopedAllocationCount&) = delete;

private:
    long startCount;
    bool wasCounting;
};
} // namespace test
