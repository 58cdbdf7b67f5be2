// A counting global operator new: every form ends in malloc, so that the
// counts cover the plug-in, the stand-ins and the libraries alike.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "Bench.h"

namespace {

// The calling thread's own count. No other thread can reach it, so a plain increment does. Like
// gAllocations it starts as a constant, so allocations made during static initialisation are
// counted too.
thread_local std::uint64_t tAllocations = 0;
std::atomic<std::uint64_t> gAllocations{0};

// Reports failure as null instead of throwing, which lets the throwing and nothrow forms share it.
// The counters move before the attempt, so a failed request counts as well.
void* allocate(std::size_t size, std::size_t alignment) {
    ++tAllocations;
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    // operator new must return a non-null pointer even for zero bytes, while malloc(0) may return
    // null, which allocateOrThrow would take for exhaustion.
    if (size == 0) {
        size = 1;
    }
    void* memory = nullptr;
    // malloc already aligns for max_align_t. Only a stricter request, such as 64 where that limit
    // is 16, goes to posix_memalign, whose result free() accepts too.
    if (alignment <= alignof(std::max_align_t)) {
        memory = std::malloc(size);
    } else if (posix_memalign(&memory, alignment, size) != 0) {
        memory = nullptr;
    }
    return memory;
}

void* allocateOrThrow(std::size_t size, std::size_t alignment) {
    void* memory = allocate(size, alignment);
    if (memory == nullptr) {
        throw std::bad_alloc();
    }
    return memory;
}

// Equal to the limit tested in allocate(), so the forms without an alignment take the malloc
// branch.
constexpr std::size_t kPlain = alignof(std::max_align_t);

}  // namespace

namespace zel_bench {

std::uint64_t threadAllocations() noexcept { return tAllocations; }

std::uint64_t processAllocations() noexcept { return gAllocations.load(std::memory_order_relaxed); }

}  // namespace zel_bench

void* operator new(std::size_t size) { return allocateOrThrow(size, kPlain); }
void* operator new[](std::size_t size) { return allocateOrThrow(size, kPlain); }
// The nothrow forms call allocate() directly: an exception from allocateOrThrow would end the
// program at noexcept.
void* operator new(std::size_t size, const std::nothrow_t& /*tag*/) noexcept {
    return allocate(size, kPlain);
}
void* operator new[](std::size_t size, const std::nothrow_t& /*tag*/) noexcept {
    return allocate(size, kPlain);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
    return allocateOrThrow(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return allocateOrThrow(size, static_cast<std::size_t>(alignment));
}
void* operator new(std::size_t size, std::align_val_t alignment,
                   const std::nothrow_t& /*tag*/) noexcept {
    return allocate(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment,
                     const std::nothrow_t& /*tag*/) noexcept {
    return allocate(size, static_cast<std::size_t>(alignment));
}

// One free() serves every form below, because malloc and posix_memalign memory are released alike.
// Size and alignment are therefore ignored, and a null pointer does nothing.
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t /*size*/) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t /*size*/) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t& /*tag*/) noexcept { std::free(memory); }
void operator delete[](void* memory, const std::nothrow_t& /*tag*/) noexcept { std::free(memory); }
void operator delete(void* memory, std::align_val_t /*alignment*/) noexcept { std::free(memory); }
void operator delete[](void* memory, std::align_val_t /*alignment*/) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t /*size*/, std::align_val_t /*alignment*/) noexcept {
    std::free(memory);
}
void operator delete[](void* memory, std::size_t /*size*/,
                       std::align_val_t /*alignment*/) noexcept {
    std::free(memory);
}
void operator delete(void* memory, std::align_val_t /*alignment*/,
                     const std::nothrow_t& /*tag*/) noexcept {
    std::free(memory);
}
void operator delete[](void* memory, std::align_val_t /*alignment*/,
                       const std::nothrow_t& /*tag*/) noexcept {
    std::free(memory);
}
