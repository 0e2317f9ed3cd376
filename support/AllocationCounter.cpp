// SPDX-License-Identifier: AGPL-3.0-or-later
#include "support/AllocationCounter.h"

#include <cstddef>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define SURLA_SANITIZED_ALLOCATOR 1
#endif
#endif
#if ! defined(SURLA_SANITIZED_ALLOCATOR) && (defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__))
#define SURLA_SANITIZED_ALLOCATOR 1
#endif

// Sanitizers bring their own allocator; replacing malloc would hide every allocation from them.
// There the count comes from the sanitizer's allocation hooks instead.
#if defined(SURLA_SANITIZED_ALLOCATOR)
#define SURLA_COUNTING_ALLOCATOR 0
#include <sanitizer/allocator_interface.h>
#elif defined(__linux__) && defined(__GLIBC__)
#define SURLA_COUNTING_ALLOCATOR 1
#else
#define SURLA_COUNTING_ALLOCATOR 0
#endif

namespace
{
// Plain thread-local integers in the executable: reading them never allocates.
thread_local bool counting = false;
thread_local long heapCalls = 0;

inline void note() noexcept
{
    if (counting)
        ++heapCalls;
}
} // namespace

#if SURLA_COUNTING_ALLOCATOR

// A program linking this file replaces the C allocator with thin wrappers around glibc's own entry
// points, so every allocation in the process, whichever library makes it, passes through here.
extern "C"
{
    void* __libc_malloc (size_t);
    void* __libc_calloc (size_t, size_t);
    void* __libc_realloc (void*, size_t);
    void* __libc_memalign (size_t, size_t);
    void* __libc_valloc (size_t);
    void* __libc_pvalloc (size_t);
    void __libc_free (void*);

    void* malloc (size_t size)
    {
        note();
        return __libc_malloc (size);
    }

    void* calloc (size_t count, size_t size)
    {
        note();
        return __libc_calloc (count, size);
    }

    void* realloc (void* pointer, size_t size)
    {
        note();
        return __libc_realloc (pointer, size);
    }

    void free (void* pointer)
    {
        if (pointer != nullptr)
            note();
        __libc_free (pointer);
    }

    void* memalign (size_t alignment, size_t size)
    {
        note();
        return __libc_memalign (alignment, size);
    }

    void* aligned_alloc (size_t alignment, size_t size)
    {
        note();
        return __libc_memalign (alignment, size);
    }

    int posix_memalign (void** result, size_t alignment, size_t size)
    {
        note();
        if (alignment < sizeof (void*) || (alignment & (alignment - 1)) != 0)
            return 22; // EINVAL

        auto* pointer = __libc_memalign (alignment, size);
        if (pointer == nullptr)
            return 12; // ENOMEM

        *result = pointer;
        return 0;
    }

    void* valloc (size_t size)
    {
        note();
        return __libc_valloc (size);
    }

    void* pvalloc (size_t size)
    {
        note();
        return __libc_pvalloc (size);
    }
}

#endif

#if defined(SURLA_SANITIZED_ALLOCATOR)
namespace
{
void countMalloc (const volatile void*, size_t)
{
    note();
}

void countFree (const volatile void* pointer)
{
    if (pointer != nullptr)
        note();
}

// Installed before main, so the hooks see every allocation the program makes.
const int hooksInstalled = __sanitizer_install_malloc_and_free_hooks (countMalloc, countFree);
} // namespace
#endif

namespace test
{
ScopedAllocationCount::ScopedAllocationCount()
    : startCount (heapCalls)
    , wasCounting (counting)
{
    counting = true;
}

ScopedAllocationCount::~ScopedAllocationCount()
{
    counting = wasCounting;
}

long ScopedAllocationCount::count() const
{
    return heapCalls - startCount;
}

bool ScopedAllocationCount::available()
{
#if defined(SURLA_SANITIZED_ALLOCATOR)
    return hooksInstalled != 0;
#else
    return SURLA_COUNTING_ALLOCATOR != 0;
#endif
}
} // namespace test
