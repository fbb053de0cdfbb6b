/*
 * Defines the allocator and lock functions under their standard names, so the program's calls
 * arrive here, are counted, and go on to glibc. Each wrapper adds to a shared atomic total if the
 * calling thread has set its flag, then forwards to a __libc_ function or to the definition that
 * dlsym finds next. arm and disarm switch that flag for their own thread, while totals reads sums
 * that are never reset, so callers subtract two readings.
 */
#include "RealtimeCounters.h"

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <new>

extern "C"
{
    void* __libc_malloc (size_t);
    void* __libc_calloc (size_t, size_t);
    void* __libc_realloc (void*, size_t);
    void* __libc_memalign (size_t, size_t);
    void __libc_free (void*);
}

namespace
{
thread_local bool countersArmed = false;
std::atomic<long> heapCalls { 0 };
std::atomic<long> lockCalls { 0 };

void noteHeapCall()
{
    if (countersArmed)
        heapCalls.fetch_add (1, std::memory_order_relaxed);
}

// Resolved on first use: the dynamic loader and libc call these before any static initialiser runs.
template <typename Lock> int countedLock (const char* name, std::atomic<int (*) (Lock*)>& real, Lock* lock)
{
    if (countersArmed)
        lockCalls.fetch_add (1, std::memory_order_relaxed);

    // Threads that meet a null pointer together each look the symbol up and store the same
    // address, so no lock is needed here, where taking one would call back into this function.
    auto function = real.load (std::memory_order_acquire);
    if (function == nullptr)
    {
        // RTLD_NEXT skips this program's own definition; finding that one would make the wrapper
        // call itself without end.
        function = reinterpret_cast<int (*) (Lock*)> (dlsym (RTLD_NEXT, name));
        real.store (function, std::memory_order_release);
    }
    return function (lock);
}

std::atomic<int (*) (pthread_mutex_t*)> realMutexLock { nullptr };
std::atomic<int (*) (pthread_mutex_t*)> realMutexTryLock { nullptr };
std::atomic<int (*) (pthread_rwlock_t*)> realReadLock { nullptr };
std::atomic<int (*) (pthread_rwlock_t*)> realWriteLock { nullptr };
} // namespace

extern "C"
{
    void* malloc (size_t size) noexcept
    {
        noteHeapCall();
        return __libc_malloc (size);
    }

    void* calloc (size_t count, size_t size) noexcept
    {
        noteHeapCall();
        return __libc_calloc (count, size);
    }

    void* realloc (void* pointer, size_t size) noexcept
    {
        noteHeapCall();
        return __libc_realloc (pointer, size);
    }

    void free (void* pointer) noexcept
    {
        // Freeing null releases nothing, so it is not counted.
        if (pointer != nullptr)
            noteHeapCall();
        __libc_free (pointer);
    }

    int pthread_mutex_lock (pthread_mutex_t* mutex) noexcept
    {
        return countedLock ("pthread_mutex_lock", realMutexLock, mutex);
    }

    int pthread_mutex_trylock (pthread_mutex_t* mutex) noexcept
    {
        return countedLock ("pthread_mutex_trylock", realMutexTryLock, mutex);
    }

    int pthread_rwlock_rdlock (pthread_rwlock_t* lock) noexcept
    {
        return countedLock ("pthread_rwlock_rdlock", realReadLock, lock);
    }

    int pthread_rwlock_wrlock (pthread_rwlock_t* lock) noexcept
    {
        return countedLock ("pthread_rwlock_wrlock", realWriteLock, lock);
    }
}

void* operator new (std::size_t size)
{
    noteHeapCall();
    // Going straight to __libc_malloc counts one new once, not again in malloc. A size of 0
    // becomes 1 because malloc (0) may return null, which would be taken here for exhausted
    // memory.
    if (auto* pointer = __libc_malloc (size == 0 ? 1 : size))
        return pointer;
    throw std::bad_alloc();
}

void* operator new (std::size_t size, std::align_val_t alignment)
{
    noteHeapCall();
    if (auto* pointer = __libc_memalign ((size_t)alignment, size == 0 ? 1 : size))
        return pointer;
    throw std::bad_alloc();
}

void operator delete (void* pointer) noexcept
{
    if (pointer != nullptr)
        noteHeapCall();
    __libc_free (pointer);
}

void operator delete (void* pointer, std::size_t) noexcept
{
    if (pointer != nullptr)
        noteHeapCall();
    __libc_free (pointer);
}

void operator delete (void* pointer, std::align_val_t) noexcept
{
    if (pointer != nullptr)
        noteHeapCall();
    __libc_free (pointer);
}

namespace RealtimeCounters
{
void arm()
{
    countersArmed = true;
}

void disarm()
{
    countersArmed = false;
}

Counts totals()
{
    return { heapCalls.load(), lockCalls.load() };
}
} // namespace RealtimeCounters
