// Counts what the process allocates through the global operator new, which this test
// executable replaces (allocation_counter.cpp). It bounds the memory that an operation asks
// for without timing it: the largest single block and the peak of the bytes held at once.
#pragma once

#include <cstddef>

namespace tarn_package::testing {

struct Allocations {
    /// The largest single block asked for.
    std::size_t largest = 0;
    /// The most bytes held at once beyond what was held when counting started.
    std::size_t peak = 0;
    /// The bytes of all blocks asked for, released or not: what was copied or built, relocations
    /// included.
    std::size_t total = 0;
    /// The number of blocks asked for.
    std::size_t count = 0;
};

void start_counting_allocations();
[[nodiscard]] Allocations counted_allocations();

/// What `body` allocated.
template <class Body>
Allocations allocations_of(Body&& body) {
    start_counting_allocations();
    body();
    return counted_allocations();
}

} // namespace tarn_package::testing
