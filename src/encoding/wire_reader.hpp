// Internal header, not for clients: a reader of one framed package message that stays sound while
// the message's bytes change underneath it (a mapping that another process writes, a buffer that
// another thread fills). Every pointer, size and table entry is loaded exactly once into a local
// and checked there; nothing is re-read after its check, so no change of the bytes can lead a read
// outside the message. Texts and byte strings come back as views into the message whose bounds
// are fixed; their contents may change, their extent cannot. Faults throw the runtime's exception
// type, which the callers' barrier turns into `Capnp` errors.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace tarn_package::detail::wire {

using Word = std::uint64_t;

/// The value of type `T` at `at`, loaded once, little-endian whatever the host's byte order.
/// `at` is aligned to `sizeof(T)`, as every field of a message is once its segment is.
template <class T>
[[nodiscard]] inline T load(const void* at) noexcept {
    using Aliasing [[gnu::may_alias]] = T;
    const T value = __atomic_load_n(static_cast<const Aliasing*>(at), __ATOMIC_RELAXED);
    if constexpr (std::endian::native == std::endian::big && sizeof(T) > 1) {
        return std::byteswap(value);
    } else {
        return value;
    }
}

class Message;

class StructList;
class NumberList;

/// One struct of the message: its data section, in bits (a struct read from a list of
/// primitives has fewer than a word), and its pointer section. Fields beyond either section read
/// as their defaults, as for a struct written by an older schema.
class StructRef {
  public:
    StructRef() = default;

    /// The field at `index` counted in units of `T` (the schema's offset), 0 when the data
    /// section ends before it.
    template <class T>
    [[nodiscard]] T field(std::uint32_t index) const noexcept {
        if ((std::uint64_t{index} + 1) * sizeof(T) * 8 > data_bits_) {
            return 0;
        }
        return load<T>(data_ + std::size_t{index} * sizeof(T));
    }

    /// The number of pointers the struct stores.
    [[nodiscard]] std::uint16_t pointer_count() const noexcept { return pointer_count_; }

    /// The text at pointer `index` without its terminating NUL; empty when absent.
    [[nodiscard]] std::string_view text(std::uint16_t index) const;
    /// The byte string at pointer `index`; empty when absent.
    [[nodiscard]] std::span<const std::uint8_t> bytes(std::uint16_t index) const;
    /// The struct at pointer `index`; one without fields when absent.
    [[nodiscard]] StructRef child(std::uint16_t index) const;
    /// The struct list at pointer `index`; empty when absent.
    [[nodiscard]] StructList list(std::uint16_t index) const;
    /// The list of unsigned 32-bit numbers at pointer `index`; empty when absent.
    [[nodiscard]] NumberList numbers(std::uint16_t index) const;

  private:
    friend class Message;
    friend class StructList;

    // The pointer word at `index`, or nullptr beyond the pointer section.
    [[nodiscard]] const Word* pointer(std::uint16_t index) const noexcept {
        return index < pointer_count_ ? pointers_ + index : nullptr;
    }

    const Message* message_ = nullptr;
    const std::uint8_t* data_ = nullptr;
    std::uint64_t data_bits_ = 0;
    const Word* pointers_ = nullptr;
    std::uint16_t pointer_count_ = 0;
    std::uint32_t segment_ = 0;
};

/// A list of structs, whatever element size it was stored with.
class StructList {
  public:
    [[nodiscard]] std::uint32_t size() const noexcept { return count_; }
    [[nodiscard]] StructRef operator[](std::uint32_t index) const noexcept;

  private:
    friend class Message;

    StructRef first_;
    std::uint64_t step_bytes_ = 0;
    std::uint32_t count_ = 0;
};

/// A list of unsigned 32-bit numbers; a list stored with wider elements yields the low 32 bits
/// of each.
class NumberList {
  public:
    [[nodiscard]] std::uint32_t size() const noexcept { return count_; }
    [[nodiscard]] std::uint32_t operator[](std::uint32_t index) const noexcept {
        return load<std::uint32_t>(first_ + std::size_t{index} * step_bytes_);
    }
    /// Whether the numbers lie back to back, 4 bytes each, so that they may be copied as one run.
    [[nodiscard]] bool packed() const noexcept { return step_bytes_ == sizeof(std::uint32_t); }
    [[nodiscard]] const std::uint8_t* data() const noexcept { return first_; }

  private:
    friend class Message;

    const std::uint8_t* first_ = nullptr;
    std::uint64_t step_bytes_ = 0;
    std::uint32_t count_ = 0;
};

/// One framed message. The segment table is loaded once and the segments' bounds fixed from that
/// copy. Reads are bounded by a traversal allowance of the size that `capnp_reader_options`
/// gives, so a message whose pointers lead to one object many times is refused.
class Message {
  public:
    /// The message at the start of `input`, which must be 8-byte aligned. Bytes after the message
    /// are not examined. `input` must outlive the message and every view taken from it.
    explicit Message(std::span<const std::uint8_t> input);

    /// A message whose segments were read into memory that the caller owns.
    Message(std::vector<std::span<const Word>> segments, std::size_t words);

    Message(const Message&) = delete;
    Message& operator=(const Message&) = delete;

    [[nodiscard]] StructRef root() const;

    /// The message's size in words, segment table included.
    [[nodiscard]] std::size_t words() const noexcept { return words_; }

  private:
    friend class StructRef;

    // Where a pointer leads: its kind and sizes (after far pointers are followed), the segment of
    // its object and the word index of the object in that segment.
    struct Target {
        Word ref = 0;
        std::uint32_t segment = 0;
        std::uint64_t index = 0;
    };

    [[nodiscard]] Target follow(std::uint32_t segment, const Word* location, Word ref) const;
    [[nodiscard]] StructRef read_struct(std::uint32_t segment, const Word* location) const;
    [[nodiscard]] StructList read_struct_list(std::uint32_t segment, const Word* location) const;
    [[nodiscard]] NumberList read_numbers(std::uint32_t segment, const Word* location) const;
    [[nodiscard]] std::span<const std::uint8_t> read_bytes(std::uint32_t segment, const Word* location,
                                                           bool text) const;
    [[nodiscard]] const Word* object(std::uint32_t segment, std::uint64_t index, std::uint64_t words) const;
    [[nodiscard]] std::span<const Word> segment(std::uint64_t id) const;
    void charge(std::uint64_t words) const;

    std::vector<std::span<const Word>> segments_;
    std::size_t words_ = 0;
    mutable std::uint64_t traversal_left_ = 0;
};

} // namespace tarn_package::detail::wire
