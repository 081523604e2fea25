#include "allocation_counter.hpp"

#include <atomic>
#include <cstdlib>
#include <new>

#include "encoding/large_buffer.hpp"

// The replacements pair malloc with free; the compiler cannot see that through inlining.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {

// Every block carries its size in front of it, so that a release can lower the bytes held. The
// header keeps the default new alignment.
constexpr std::size_t header_bytes = __STDCPP_DEFAULT_NEW_ALIGNMENT__;
static_assert(header_bytes >= sizeof(std::size_t));

std::atomic<std::size_t> held{0};
std::atomic<std::size_t> held_at_start{0};
std::atomic<std::size_t> peak_held{0};
std::atomic<std::size_t> largest{0};
std::atomic<std::size_t> total{0};
std::atomic<std::size_t> count{0};

void raise_to(std::atomic<std::size_t>& maximum, std::size_t value) {
    std::size_t seen = maximum.load(std::memory_order_relaxed);
    while (value > seen && !maximum.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
    }
}

void count_block(std::size_t size) {
    raise_to(largest, size);
    raise_to(peak_held, held.fetch_add(size, std::memory_order_relaxed) + size);
    total.fetch_add(size, std::memory_order_relaxed);
    count.fetch_add(1, std::memory_order_relaxed);
}

// The library maps its large buffers from the kernel instead of allocating them; they count as
// blocks of the size asked for.
void count_mapping(std::size_t bytes, bool made) {
    if (made) {
        count_block(bytes);
    } else {
        held.fetch_sub(bytes, std::memory_order_relaxed);
    }
}

const bool mappings_counted = [] {
    tarn_package::detail::observe_mappings(count_mapping);
    return true;
}();

} // namespace

void* operator new(std::size_t size) {
    auto* block = static_cast<unsigned char*>(std::malloc(size + header_bytes));
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    *reinterpret_cast<std::size_t*>(block) = size;
    count_block(size);
    return block + header_bytes;
}

void operator delete(void* pointer) noexcept {
    if (pointer == nullptr) {
        return;
    }
    auto* block = static_cast<unsigned char*>(pointer) - header_bytes;
    held.fetch_sub(*reinterpret_cast<std::size_t*>(block), std::memory_order_relaxed);
    std::free(block);
}

void operator delete(void* pointer, std::size_t) noexcept {
    operator delete(pointer);
}

// The array forms are replaced too: a sanitizer's runtime provides its own, which would bypass
// the count.
void* operator new[](std::size_t size) {
    return operator new(size);
}

void operator delete[](void* pointer) noexcept {
    operator delete(pointer);
}

void operator delete[](void* pointer, std::size_t) noexcept {
    operator delete(pointer);
}

namespace tarn_package::testing {

void start_counting_allocations() {
    const std::size_t now = held.load();
    held_at_start.store(now);
    peak_held.store(now);
    largest.store(0);
    total.store(0);
    count.store(0);
}

Allocations counted_allocations() {
    return Allocations{.largest = largest.load(),
                       .peak = peak_held.load() - held_at_start.load(),
                       .total = total.load(),
                       .count = count.load()};
}

} // namespace tarn_package::testing
