// Messages on every path, below and above the size from which the library maps its buffers: the
// writers' builder gives the bytes of the runtime's default builder, with large byte strings
// written straight from the records, writing into a vector and into a stream gives the same
// bytes, and mapped, aligned, unaligned and streamed reads give the same package or the same
// error.

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include <capnp/any.h>
#include <capnp/message.h>
#include <capnp/serialize.h>

#include "encoding/large_buffer.hpp"
#include "encoding/message_io.hpp"
#include "fixtures.hpp"
#include "message_tools.hpp"

namespace tarn_package {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::expect_error;
using testing::filled_application;
using testing::written;

/// Byte strings of `sizes` bytes, the i-th filled with i + 1.
std::vector<Bytes> strings_of(const std::vector<unsigned>& sizes) {
    // Each string is filled with its position plus one, cut to a byte, so neighbouring strings
    // differ: sizes {100, 200} give 100 bytes of 1 and then 200 bytes of 2, and the 256th string
    // wraps to 0.
    std::vector<Bytes> strings;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        strings.emplace_back(sizes[i], static_cast<std::uint8_t>(i + 1));
    }
    return strings;
}

/// A message whose root is a list of `strings`, each set through `set(field, string)`.
template <class Set>
void build(capnp::MessageBuilder& builder, const std::vector<Bytes>& strings, Set&& set) {
    // The root becomes a list of structs with no data words and one pointer each, so every string
    // hangs off its own pointer and the message's bytes depend only on the sizes, the contents and
    // how the builder lays out its segments.
    auto fields = builder.initRoot<capnp::AnyPointer>().initAsListOfAnyStruct(
        0, 1, static_cast<unsigned>(strings.size()));
    for (unsigned i = 0; i < strings.size(); ++i) {
        set(fields[i].getPointerSection()[0].initAs<capnp::Data>(static_cast<unsigned>(strings[i].size())),
            strings[i]);
    }
}

TEST(LargeMessage, WritersBuilderGivesTheBytesOfTheDefaultBuilder) {
    // The builder gives segments small pages when most of the message so far was deferred; what
    // comes after may not be, which costs time but must not change the bytes.
    std::vector<unsigned> deferred_then_copied(40, 65'537);
    // Forty strings of 65,537 bytes come first, so segment sizes are chosen while most of the
    // message is deferred; then 10,000 strings of 500 bytes have to be copied into those segments.
    deferred_then_copied.insert(deferred_then_copied.end(), 10'000, 500);
    struct Case {
        std::string name;
        std::vector<unsigned> sizes;
    };
    const Case cases[] = {
        {"one segment", {100, 200}},
        {"several segments of copied strings", std::vector<unsigned>(5000, 500)},
        {"strings larger than the next segment", {10, 100'000, 10, 3'000'000, 10, 20}},
        {"strings on both sides of the deferred size", {4095, 4096, 4097, 7, 8, 70'000, 4088}},
        {"segments mostly of deferred strings", std::vector<unsigned>(60, 65'537)},
        {"copied strings in segments chosen for deferred ones", deferred_then_copied},
    };
    for (const auto& [name, sizes] : cases) {
        SCOPED_TRACE(name);
        const std::vector<Bytes> strings = strings_of(sizes);
        // The runtime's default builder, with every string copied in, gives the bytes that the
        // writers' builder must match.
        capnp::MallocMessageBuilder reference;
        build(reference, strings, [](capnp::Data::Builder field, const Bytes& string) {
            std::copy(string.begin(), string.end(), field.begin());
        });
        // The flat array carries the standard stream framing, segment table included, which is the
        // form write_message is compared against.
        const auto flat = capnp::messageToFlatArray(reference);
        const Bytes expected(flat.asBytes().begin(), flat.asBytes().end());

        detail::OutputMessageBuilder builder;
        build(builder, strings,
              [&](capnp::Data::Builder field, const Bytes& string) { builder.fill_bytes(field, string); });
        // The vector starts with one byte of 7, so a writer that cleared or overwrote the vector
        // instead of appending to it shows at its front.
        Bytes framed = {7};
        detail::write_message(builder, framed);
        EXPECT_EQ(framed.front(), 7) << "appended";
        EXPECT_TRUE(Bytes(framed.begin() + 1, framed.end()) == expected);
        // Besides the written bytes, the segment count is compared on the two builders themselves.
        EXPECT_EQ(builder.getSegmentsForOutput().size(), reference.getSegmentsForOutput().size());
        std::ostringstream stream;
        detail::write_message(builder, stream);
        EXPECT_TRUE(stream.str() == std::string(expected.begin(), expected.end()));
    }
}

struct PackageCase {
    std::string name;
    Application app;
};

std::vector<PackageCase> packages_around_the_threshold() {
    return {
        {"every record, below the threshold", testing::every_record_application()},
        {"one segment of the message past the threshold", filled_application(2, 0x9c000)},
        {"several mapped segments", filled_application(24, 0x9c000)},
    };
}

/// A message's bytes as a file mapped read-only, unmapped when it goes.
class MappedCopy {
  public:
    // The bytes go to a temporary file and are flushed before mmap, so the mapping sees all of
    // them; closing the stream afterwards leaves the mapping in place, and the file's pages stay
    // readable through it until munmap.
    explicit MappedCopy(const Bytes& bytes) : size_(bytes.size()) {
        std::FILE* file = std::tmpfile();
        EXPECT_NE(file, nullptr);
        EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
        EXPECT_EQ(std::fflush(file), 0);
        // A private, read-only mapping: the reader gets memory that the test can neither write nor
        // share.
        at_ = mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fileno(file), 0);
        std::fclose(file);
        EXPECT_NE(at_, MAP_FAILED);
    }
    MappedCopy(const MappedCopy&) = delete;
    MappedCopy& operator=(const MappedCopy&) = delete;
    // Copying is deleted, so each mapping has one owner and is unmapped exactly once.
    ~MappedCopy() { munmap(at_, size_); }

    [[nodiscard]] std::span<const std::uint8_t> bytes() const {
        return {static_cast<const std::uint8_t*>(at_), size_};
    }

  private:
    std::size_t size_;
    void* at_;
};

TEST(LargeMessage, EveryPathWritesAndReadsTheSamePackage) {
    for (const auto& [name, app] : packages_around_the_threshold()) {
        SCOPED_TRACE(name);
        // written gives the package's bytes through the vector path; the stream write below must
        // match them byte for byte.
        const Bytes bytes = written(app);
        std::ostringstream stream;
        ASSERT_TRUE(app.write(stream));
        EXPECT_TRUE(stream.str() == std::string(bytes.begin(), bytes.end()))
            << "a stream gets the vector's bytes";

        // One leading byte puts the copy at an odd offset from the vector's storage, so the span
        // starting after it reaches the reader unaligned.
        Bytes shifted = {0};
        shifted.insert(shifted.end(), bytes.begin(), bytes.end());
        const MappedCopy mapped(bytes);
        std::istringstream whole(stream.str());
        // Delivering 100,000 bytes per read makes the stream reader assemble segments from several
        // partial reads.
        testing::ChunkedInput chunks(bytes, 100'000);
        std::istream chunked(&chunks);
        // All five reads are made before any is checked; each must succeed and give a package
        // equal to the one written.
        const std::vector<std::pair<std::string, Result<Application>>> reads = {
            {"aligned span", Application::read(bytes)},
            {"unaligned span", Application::read(std::span(shifted).subspan(1))},
            {"mapped file", Application::read(mapped.bytes())},
            {"stream", Application::read(whole)},
            {"stream delivering 100,000 bytes at a time", Application::read(chunked)},
        };
        for (const auto& [path, read] : reads) {
            SCOPED_TRACE(path);
            ASSERT_TRUE(read) << read.error();
            EXPECT_TRUE(*read == app);
        }
    }
}

TEST(LargeMessage, InputThatEndsEarlyGivesItsExactError) {
    const Application app = filled_application(24, 0x9c000);
    const Bytes bytes = written(app);
    // The message must be more than eight times the size from which the library maps its buffers,
    // so the cuts below fall well past that size.
    ASSERT_GT(bytes.size(), 8 * detail::large_buffer_mapping_threshold);
    // Both stream readers, whole and chunked, must report this same error for every cut, while the
    // span reader's message depends on where the input ends.
    const std::string stream_error = "Capnp: FAILED: message ends prematurely";
    struct Case {
        std::string name;
        std::size_t size;
        std::string span_error; // the start of the span reader's error
    };
    // Six bytes end inside the segment table, so the span reader fails before it knows the
    // segments; the other cuts keep the table and lose segment bytes.
    const Case cases[] = {
        {"inside the segment table", 6, "Capnp: FAILED: message ends before its segment table"},
        {"inside the first segment", 100, "Capnp: FAILED: message ends prematurely"},
        {"in the middle of the message", bytes.size() / 2, "Capnp: FAILED: message ends prematurely"},
        {"one byte short", bytes.size() - 1, "Capnp: FAILED: message ends prematurely"},
    };
    for (const auto& [name, size, span_error] : cases) {
        SCOPED_TRACE(name);
        const std::span<const std::uint8_t> prefix = std::span(bytes).first(size);
        const auto from_span = Application::read(prefix);
        ASSERT_FALSE(from_span);
        EXPECT_TRUE(to_string(from_span.error()).starts_with(span_error)) << from_span.error();
        std::istringstream stream(std::string(prefix.begin(), prefix.end()));
        expect_error(Application::read(stream), PackageError::Kind::Capnp, stream_error);
        testing::ChunkedInput chunks(prefix, 100'000);
        std::istream chunked(&chunks);
        expect_error(Application::read(chunked), PackageError::Kind::Capnp, stream_error);
    }
}

} // namespace
} // namespace tarn_package
