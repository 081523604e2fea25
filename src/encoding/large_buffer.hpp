// Internal header, not for clients: storage for the large buffers that the library fills itself
// (copies of messages, a stream's segments, the segments of messages being built).
#pragma once

#include <cstddef>

namespace tarn_package::detail {

/// Buffers of at least this many bytes are mapped from the kernel in aligned runs of whole 2 MiB
/// huge pages (unless they are to be filled sparsely); smaller ones come from the allocator. A
/// fresh 4 KiB page costs a fault of several microseconds, a huge page one fault for 512 of them,
/// so filling a mapped buffer of 1 MiB already takes half the time of an allocated one; below
/// that the rounding to 2 MiB would cost more memory than the faults it saves.
inline constexpr std::size_t large_buffer_mapping_threshold = std::size_t{1} << 20;

/// How a buffer will be written, which decides the pages a mapped one gets.
enum class Filling {
    /// Every byte: huge pages, one fault and one clearing of 2 MiB for 512 small pages.
    whole,
    /// Here and there, with most bytes left zero: small pages, so that only the pages written
    /// are faulted, cleared and held.
    sparse,
};

/// Storage of a number of bytes, aligned to at least 16, owned alone. Every way to make or grow
/// one throws `std::bad_alloc` when the memory cannot be had, as the allocator does.
class LargeBuffer {
  public:
    LargeBuffer() noexcept = default;

    /// `bytes` bytes whose content is unspecified: for buffers that are filled whole.
    [[nodiscard]] static LargeBuffer uninitialised(std::size_t bytes);

    /// `bytes` zero bytes. A mapped buffer is zero as the kernel hands it out, so pages that are
    /// never written cost nothing.
    [[nodiscard]] static LargeBuffer zeroed(std::size_t bytes, Filling filling = Filling::whole);

    LargeBuffer(LargeBuffer&& other) noexcept;
    LargeBuffer& operator=(LargeBuffer&& other) noexcept;
    LargeBuffer(const LargeBuffer&) = delete;
    LargeBuffer& operator=(const LargeBuffer&) = delete;
    ~LargeBuffer();

    /// Makes the buffer `bytes` long, keeping its content; the bytes added are unspecified. A
    /// mapped buffer's pages are moved by the kernel, never copied. `bytes` below the current
    /// size leaves the buffer as it is.
    void grow(std::size_t bytes);

    [[nodiscard]] std::byte* data() const noexcept { return data_; }
    [[nodiscard]] std::size_t size() const noexcept { return size_; }
    /// Whether the bytes are a mapping of their own rather than an allocation.
    [[nodiscard]] bool mapped() const noexcept { return mapped_bytes_ != 0; }

  private:
    LargeBuffer(std::byte* data, std::size_t size, std::size_t mapped_bytes, Filling filling) noexcept
        : data_(data), size_(size), mapped_bytes_(mapped_bytes), filling_(filling) {}
    [[nodiscard]] static LargeBuffer mapped_buffer(std::size_t bytes, Filling filling);
    void release() noexcept;

    std::byte* data_ = nullptr;
    std::size_t size_ = 0;
    // The length of the mapping, a multiple of 2 MiB; 0 for allocated bytes.
    std::size_t mapped_bytes_ = 0;
    Filling filling_ = Filling::whole;
};

/// Called with the size of every mapped buffer when it is made (`made` true) and when it goes,
/// including the two sides of a growth. Lets the tests count mapped buffers beside what the
/// allocator hands out.
using MappingObserver = void (*)(std::size_t bytes, bool made);

/// Sets the one observer of mapped buffers; a null observer stops observing.
void observe_mappings(MappingObserver observer) noexcept;

} // namespace tarn_package::detail
