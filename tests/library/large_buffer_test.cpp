// The storage of the library's large buffers: allocated below the mapping threshold, mapped in
// whole huge pages from it, zeroed when asked, grown without losing content, and out of memory
// as a `std::bad_alloc`.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "encoding/large_buffer.hpp"

namespace tarn_package {
namespace {

using detail::large_buffer_mapping_threshold;
using detail::LargeBuffer;

// Two mebibytes, the huge-page size the mapped-buffer addresses are checked against; mapped sizes
// below are not multiples of it, so the buffer's own size never rounds up to it.
constexpr std::size_t huge_page = std::size_t{2} << 20;
constexpr std::size_t mebibyte = std::size_t{1} << 20;

/// Fills `bytes` bytes of `buffer` from `from` on with a pattern that depends on the position.
void fill(const LargeBuffer& buffer, std::size_t from = 0) {
    // Writes through the pointer from a const buffer, from `from` up to the buffer's current size;
    // a grown buffer is filled only in its new tail.
    for (std::size_t i = from; i < buffer.size(); ++i) {
        // Truncated to a byte, so i = 2 gives 262, stored as 6; the i / 4099 term shifts the
        // pattern every 4099 bytes so that repeating pages do not look alike.
        buffer.data()[i] = static_cast<std::byte>(i * 131 + i / 4099);
    }
}

/// The first of the first `bytes` bytes that does not hold the pattern of `fill`, or `bytes`.
std::size_t pattern_ends(const LargeBuffer& buffer, std::size_t bytes) {
    for (std::size_t i = 0; i < bytes; ++i) {
        if (buffer.data()[i] != static_cast<std::byte>(i * 131 + i / 4099)) {
            return i;
        }
    }
    // Returning `bytes` means every checked byte held the pattern.
    return bytes;
}

bool all_zero(const LargeBuffer& buffer) {
    return std::all_of(buffer.data(), buffer.data() + buffer.size(),
                       [](std::byte b) { return b == std::byte{0}; });
}

TEST(LargeBuffer, SmallBuffersAreAllocatedAndLargeOnesMappedInWholeHugePages) {
    using Make = LargeBuffer (*)(std::size_t);
    const std::vector<std::pair<std::string, Make>> makers = {
        {"uninitialised", [](std::size_t size) { return LargeBuffer::uninitialised(size); }},
        {"zeroed", [](std::size_t size) { return LargeBuffer::zeroed(size); }},
        {"zeroed, to be filled sparsely",
         [](std::size_t size) { return LargeBuffer::zeroed(size, detail::Filling::sparse); }},
    };
    // Sizes on both sides of the threshold test the boundary itself; huge_page + 1 and 5 MiB are
    // mapped sizes that are not whole huge pages.
    const std::vector<std::size_t> sizes = {
        1,           4096, large_buffer_mapping_threshold - 1, large_buffer_mapping_threshold, huge_page + 1,
        5 * mebibyte};
    for (const std::size_t size : sizes) {
        for (const auto& [how, make] : makers) {
            SCOPED_TRACE(std::to_string(size) + " bytes " + how);
            // Both makers other than the uninitialised one must give zeroed memory.
            const bool zeroed = how != "uninitialised";
            const LargeBuffer buffer = make(size);
            ASSERT_NE(buffer.data(), nullptr);
            EXPECT_EQ(buffer.size(), size);
            const bool large = size >= large_buffer_mapping_threshold;
            EXPECT_EQ(buffer.mapped(), large);
            const auto address = reinterpret_cast<std::uintptr_t>(buffer.data());
            // Allocated buffers need only 16-byte alignment, mapped ones start on a huge-page
            // boundary.
            EXPECT_EQ(address % (large ? huge_page : 16), 0u);
            if (zeroed) {
                EXPECT_TRUE(all_zero(buffer));
            }
            fill(buffer);
            EXPECT_EQ(pattern_ends(buffer, size), size) << "every byte is writable";
        }
    }
    // A zero-size zeroed buffer is allocated, not mapped, and reports size 0.
    const LargeBuffer empty = LargeBuffer::zeroed(0);
    EXPECT_EQ(empty.size(), 0u);
    EXPECT_FALSE(empty.mapped());
}

TEST(LargeBuffer, GrowingKeepsTheContent) {
    struct Case {
        std::string name;
        std::vector<std::size_t> sizes; // the first size, then each growth
    };
    const Case cases[] = {
        {"from nothing", {0, 100}},
        {"allocated", {100, 5000, 60'000}},
        {"allocated to mapped", {60'000, large_buffer_mapping_threshold + 8}},
        {"within the mapped huge pages", {large_buffer_mapping_threshold, huge_page}},
        {"mapped, over many huge pages", {3 * mebibyte, 7 * mebibyte, 40 * mebibyte, 41 * mebibyte}},
        {"smaller sizes leave it as it is", {3 * mebibyte, 2 * mebibyte, 100}},
    };
    for (const auto& [name, sizes] : cases) {
        SCOPED_TRACE(name);
        LargeBuffer buffer = LargeBuffer::uninitialised(sizes.front());
        fill(buffer);
        // Another mapping after each growth takes the addresses beside the buffer, so that later
        // growths have to move it as often as extend it.
        std::vector<LargeBuffer> neighbours;
        for (std::size_t i = 1; i < sizes.size(); ++i) {
            const std::size_t filled = buffer.size();
            buffer.grow(sizes[i]);
            // Growth never shrinks: in the last case 3 MiB then 2 MiB then 100 leaves the size at
            // 3 MiB throughout.
            EXPECT_EQ(buffer.size(), std::max(filled, sizes[i]));
            // Only the bytes filled before this growth are checked; the new tail is filled next.
            EXPECT_EQ(pattern_ends(buffer, filled), filled) << "growth to " << sizes[i];
            EXPECT_EQ(buffer.mapped(), buffer.size() >= large_buffer_mapping_threshold);
            fill(buffer, filled);
            // Each neighbour is a huge page that stays alive until the case ends, so it keeps its
            // addresses taken.
            neighbours.push_back(LargeBuffer::uninitialised(huge_page));
        }
        // The whole buffer, old content and every filled tail, still holds the pattern.
        EXPECT_EQ(pattern_ends(buffer, buffer.size()), buffer.size());
    }
}

TEST(LargeBuffer, MovingHandsOverTheBytes) {
    LargeBuffer first = LargeBuffer::zeroed(3 * mebibyte);
    std::byte* const data = first.data();
    LargeBuffer second = std::move(first);
    EXPECT_EQ(second.data(), data);
    EXPECT_EQ(second.size(), 3 * mebibyte);
    // Moving leaves the source with a null pointer and size 0.
    EXPECT_EQ(first.data(), nullptr) << "a moved-from buffer is empty";
    EXPECT_EQ(first.size(), 0u);
    LargeBuffer third = LargeBuffer::uninitialised(10);
    // Move assignment replaces the small allocation with the mapped buffer's bytes.
    third = std::move(second);
    EXPECT_EQ(third.data(), data);
    EXPECT_TRUE(third.mapped());
}

TEST(LargeBuffer, MemoryThatCannotBeHadIsBadAlloc) {
    constexpr std::size_t largest = std::numeric_limits<std::size_t>::max();
    // Two sizes at the top of size_t and 2^62, far smaller yet still more than can be had.
    for (const std::size_t size : {largest, largest - huge_page, std::size_t{1} << 62}) {
        SCOPED_TRACE(size);
        // The cast discards the result, which would otherwise be a returned buffer.
        EXPECT_THROW(static_cast<void>(LargeBuffer::uninitialised(size)), std::bad_alloc);
        EXPECT_THROW(static_cast<void>(LargeBuffer::zeroed(size)), std::bad_alloc);
        // A fresh, filled buffer for each size, so each failed growth is checked on intact
        // content.
        LargeBuffer buffer = LargeBuffer::uninitialised(3 * mebibyte);
        fill(buffer);
        EXPECT_THROW(buffer.grow(size), std::bad_alloc);
        EXPECT_EQ(buffer.size(), 3 * mebibyte) << "a failed growth keeps the buffer";
        EXPECT_EQ(pattern_ends(buffer, buffer.size()), buffer.size());
    }
}

// The observer is a lambda without captures, so what it records has to live at namespace scope.
std::vector<std::pair<std::size_t, bool>> observed;

TEST(LargeBuffer, ObserverSeesEveryMappedBufferMadeAndReleased) {
    observed.clear();
    detail::observe_mappings([](std::size_t bytes, bool made) { observed.emplace_back(bytes, made); });
    {
        // Below the threshold, so the observer hears nothing of it.
        const LargeBuffer small = LargeBuffer::zeroed(1000);
        LargeBuffer large = LargeBuffer::uninitialised(3 * mebibyte);
        // Growing from 3 to 5 MiB shows as a new 5 MiB mapping only after the 3 MiB one is
        // released; the 5 MiB release comes when the scope ends.
        large.grow(5 * mebibyte);
    }
    detail::observe_mappings(nullptr);
    // Made and released with no observer set, so it adds nothing to the record.
    static_cast<void>(LargeBuffer::uninitialised(3 * mebibyte));
    EXPECT_EQ(observed,
              (std::vector<std::pair<std::size_t, bool>>{
                  {3 * mebibyte, true}, {3 * mebibyte, false}, {5 * mebibyte, true}, {5 * mebibyte, false}}));
}

} // namespace
} // namespace tarn_package
