#include "encoding/large_buffer.hpp"

#include <sys/mman.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

#include "checked.hpp"

namespace tarn_package::detail {
namespace {

constexpr std::size_t huge_page_bytes = std::size_t{2} << 20;

std::atomic<MappingObserver> mapping_observer{nullptr};

void notify(std::size_t bytes, bool made) noexcept {
    if (const MappingObserver observer = mapping_observer.load(std::memory_order_relaxed)) {
        observer(bytes, made);
    }
}

/// `bytes` rounded up to whole huge pages; one that cannot be represented cannot be had either.
std::size_t mapping_length(std::size_t bytes) {
    const auto padded = checked_add(bytes, huge_page_bytes - 1);
    if (!padded) {
        throw std::bad_alloc();
    }
    return *padded / huge_page_bytes * huge_page_bytes;
}

/// Advises the kernel of the pages `filling` calls for. Where huge pages are not offered the advice
/// fails and the mapping works with small pages, so a failure is ignored.
void advise(std::byte* at, std::size_t length, Filling filling) noexcept {
    static_cast<void>(::madvise(at, length, filling == Filling::whole ? MADV_HUGEPAGE : MADV_NOHUGEPAGE));
}

/// A fresh private mapping of `length` bytes (a multiple of the huge page size) starting on a huge
/// page boundary, so that it can be made of whole huge pages, advised for `filling`. The kernel
/// aligns nothing by itself, so one huge page more is mapped and the ends trimmed.
std::byte* map_aligned(std::size_t length, Filling filling) {
    const auto span = checked_add(length, huge_page_bytes);
    if (!span) {
        throw std::bad_alloc();
    }
    void* at = ::mmap(nullptr, *span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (at == MAP_FAILED) {
        throw std::bad_alloc();
    }
    const auto start = reinterpret_cast<std::uintptr_t>(at);
    const std::size_t head = (huge_page_bytes - start % huge_page_bytes) % huge_page_bytes;
    auto* aligned = static_cast<std::byte*>(at) + head;
    if (head != 0) {
        ::munmap(at, head);
    }
    if (const std::size_t tail = *span - head - length; tail != 0) {
        ::munmap(aligned + length, tail);
    }
    advise(aligned, length, filling);
    return aligned;
}

} // namespace

LargeBuffer LargeBuffer::mapped_buffer(std::size_t bytes, Filling filling) {
    const std::size_t length = mapping_length(bytes);
    LargeBuffer buffer(map_aligned(length, filling), bytes, length, filling);
    notify(bytes, true);
    return buffer;
}

LargeBuffer LargeBuffer::uninitialised(std::size_t bytes) {
    if (bytes == 0) {
        return {};
    }
    if (bytes < large_buffer_mapping_threshold) {
        return {new std::byte[bytes], bytes, 0, Filling::whole};
    }
    return mapped_buffer(bytes, Filling::whole);
}

LargeBuffer LargeBuffer::zeroed(std::size_t bytes, Filling filling) {
    if (bytes == 0) {
        return {};
    }
    if (bytes < large_buffer_mapping_threshold) {
        return {new std::byte[bytes](), bytes, 0, Filling::whole};
    }
    return mapped_buffer(bytes, filling);
}

LargeBuffer::LargeBuffer(LargeBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)),
      mapped_bytes_(std::exchange(other.mapped_bytes_, 0)), filling_(other.filling_) {}

LargeBuffer& LargeBuffer::operator=(LargeBuffer&& other) noexcept {
    if (this != &other) {
        release();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        mapped_bytes_ = std::exchange(other.mapped_bytes_, 0);
        filling_ = other.filling_;
    }
    return *this;
}

LargeBuffer::~LargeBuffer() {
    release();
}

void LargeBuffer::release() noexcept {
    if (mapped()) {
        ::munmap(data_, mapped_bytes_);
        notify(size_, false);
    } else {
        delete[] data_;
    }
    data_ = nullptr;
    size_ = 0;
    mapped_bytes_ = 0;
}

void LargeBuffer::grow(std::size_t bytes) {
    if (bytes <= size_) {
        return;
    }
    if (!mapped()) {
        LargeBuffer larger = uninitialised(bytes);
        if (size_ != 0) {
            std::memcpy(larger.data_, data_, size_);
        }
        *this = std::move(larger);
        return;
    }
    const std::size_t length = mapping_length(bytes);
    if (length > mapped_bytes_) {
        // Extended where it lies when the addresses after it are free; otherwise its pages move
        // to the start of a new aligned mapping, which keeps huge pages whole.
        if (::mremap(data_, mapped_bytes_, length, 0) == MAP_FAILED) {
            std::byte* target = map_aligned(length, filling_);
            if (::mremap(data_, mapped_bytes_, mapped_bytes_, MREMAP_MAYMOVE | MREMAP_FIXED, target) ==
                MAP_FAILED) {
                ::munmap(target, length);
                throw std::bad_alloc();
            }
            data_ = target;
        }
        advise(data_, length, filling_);
        mapped_bytes_ = length;
    }
    notify(size_, false);
    notify(bytes, true);
    size_ = bytes;
}

void observe_mappings(MappingObserver observer) noexcept {
    mapping_observer.store(observer, std::memory_order_relaxed);
}

} // namespace tarn_package::detail
