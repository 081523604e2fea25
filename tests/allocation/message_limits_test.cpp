// What a message can make the readers do: traversal and records bounded by the message's own
// size, segment tables that claim more than the input holds, pointers that lead outside their
// segment, alignment of the input, truncated, failing and corrupted input, and messages beyond
// the runtime's default size limit. Memory is measured by counting allocations, never by time.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <sys/mman.h>

#include <capnp/any.h>
#include <tarn_package/reader_options.hpp>

#include "allocation_counter.hpp"
#include "application.capnp.h"
#include "fixtures.hpp"
#include "message_tools.hpp"
#include "profile.capnp.h"

namespace tarn_package {
namespace {

namespace wire = schema::application;
using capnp::AnyStruct;
using testing::filled_application;

constexpr std::size_t max_list_elements = (std::size_t{1} << 29) - 1;

// What a read may hold at once on any input: the records (at most `record_words_per_message_word`
// words per message word), one copy of the message for streams and unaligned spans, and a floor
// for the record floor (64 KiB) and the reader's own bookkeeping.
constexpr std::size_t peak_per_input_byte = record_words_per_message_word + 1;
constexpr std::size_t peak_floor_bytes = std::size_t{128} << 10;

void expect_bounded_peak(const testing::Allocations& allocations, std::size_t input_bytes) {
    EXPECT_LE(allocations.peak, peak_per_input_byte * input_bytes + peak_floor_bytes)
        << "input of " << input_bytes << " bytes";
}

/// The largest allocation made by `body`.
template <class Body>
std::size_t largest_allocation_of(Body&& body) {
    return testing::allocations_of(std::forward<Body>(body)).largest;
}

template <class T>
void expect_capnp_fault(const Result<T>& result) {
    ASSERT_FALSE(result) << "succeeded unexpectedly";
    EXPECT_EQ(result.error().kind(), PackageError::Kind::Capnp) << result.error();
}

std::uint32_t load_u32(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
    std::uint32_t value = 0;
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

TEST(MessageLimits, TraversalLimitIsAMultipleOfTheMessagePlusAFloor) {
    const std::vector<std::pair<std::size_t, std::uint64_t>> cases = {
        {0, 1024},
        {1, 1026},
        {10'000'000, 20'001'024},
        {std::numeric_limits<std::size_t>::max(), std::numeric_limits<std::uint64_t>::max()},
    };
    for (const auto& [words, limit] : cases) {
        SCOPED_TRACE(words);
        const capnp::ReaderOptions options = capnp_reader_options(words);
        EXPECT_EQ(options.traversalLimitInWords, limit);
        EXPECT_EQ(options.nestingLimit, 64);
    }
}

/// The minimal package's message with its entry points replaced by `count` empty structs.
std::vector<std::uint8_t> with_empty_entry_points(std::size_t count) {
    testing::EditableMessage message(testing::written(testing::minimal_application()));
    message.raw_root().getPointerSection()[7].initAsListOfAnyStruct(0, 0, static_cast<unsigned>(count));
    return message.bytes();
}

/// Reserves `words` words in the message that no pointer reaches, as a hostile writer pads a
/// message to raise the budgets that its size grants.
void pad(testing::EditableMessage& message, std::size_t words) {
    auto filler = message.builder.getOrphanage().newOrphan<capnp::Data>(
        static_cast<unsigned>(words * sizeof(capnp::word)));
}

/// The minimal package whose host exchange declares `count` calls of no size at all, padded by
/// `padding` words.
std::vector<std::uint8_t> with_empty_host_calls(unsigned count, std::size_t padding) {
    testing::EditableMessage message(testing::written(testing::minimal_application()));
    pad(message, padding);
    AnyStruct::Builder(message.root<wire::Application>().getHostExchange())
        .getPointerSection()[2]
        .initAsListOfAnyStruct(0, 0, count);
    return message.bytes();
}

/// A report of one tile that declares `count` samples of no size at all, padded by `padding`
/// words.
std::vector<std::uint8_t> with_empty_samples(unsigned count, std::size_t padding) {
    const ProfileReport report{.clock_hz = 1, .tiles = {TileProfile{}}};
    testing::EditableMessage message(testing::written(report));
    pad(message, padding);
    AnyStruct::Builder(message.root<schema::profile::Profile>().getTiles()[0])
        .getPointerSection()[0]
        .initAsListOfAnyStruct(0, 0, count);
    return message.bytes();
}

template <class Record>
void expect_refused_within_bounds(const std::vector<std::uint8_t>& bytes, const std::string& description) {
    Result<Record> read = std::unexpected(PackageError::invalid("not read"));
    expect_bounded_peak(testing::allocations_of([&] { read = Record::read(bytes); }), bytes.size());
    expect_capnp_fault(read);
    if (!read && !description.empty()) {
        EXPECT_NE(to_string(read.error()).find(description), std::string::npos) << read.error();
    }
    std::istringstream stream(std::string(bytes.begin(), bytes.end()));
    expect_bounded_peak(testing::allocations_of([&] { read = Record::read(stream); }), bytes.size());
    expect_capnp_fault(read);
}

constexpr std::size_t one_mebibyte_words = (std::size_t{1} << 20) / sizeof(capnp::word);
constexpr std::string_view records_refused = "more records than its size allows";

TEST(MessageLimits, AmplifiedListsAreRefusedBeforeTheirRecordsAreBuilt) {
    // Elements of no size cost the traversal one word each, so a message padded to 1 MiB may
    // declare 256 Ki of them; as host calls or samples they would build 36 MiB of records.
    constexpr auto padded_count = static_cast<unsigned>(2 * one_mebibyte_words);
    struct Case {
        std::string name;
        std::vector<std::uint8_t> bytes;
        bool report;
        std::string_view description;
    };
    const Case cases[] = {
        {"package of 256 Ki empty host calls", with_empty_host_calls(padded_count, one_mebibyte_words), false,
         records_refused},
        {"report of 256 Ki empty samples", with_empty_samples(padded_count, one_mebibyte_words), true,
         records_refused},
        // Without padding the traversal limit refuses them first.
        {"package of 2^29 - 1 empty host calls", with_empty_host_calls(max_list_elements, 0), false, ""},
        {"report of 2^29 - 1 empty samples", with_empty_samples(max_list_elements, 0), true, ""},
    };
    for (const auto& [name, bytes, report, description] : cases) {
        SCOPED_TRACE(name);
        if (report) {
            expect_refused_within_bounds<ProfileReport>(bytes, std::string(description));
        } else {
            expect_refused_within_bounds<Application>(bytes, std::string(description));
        }
    }
}

TEST(MessageLimits, SmallListsOfEmptyStructsStillRead) {
    // Within the record floor: messages of other writers that store structs without fields.
    const auto package = Application::read(with_empty_entry_points(500));
    ASSERT_TRUE(package) << package.error();
    EXPECT_EQ(package->entry_points.size(), 500u);
    const auto report = ProfileReport::read(with_empty_samples(200, 0));
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ(report->tiles.at(0).samples.size(), 200u);
}

/// A profile step whose metadata holds `entries` entries of one-word texts: the records that
/// this library's writer makes largest against their message, twice its size.
ProfileStep step_of_short_metadata(std::size_t entries) {
    ProfileStep step;
    for (std::size_t i = 0; i < entries; ++i) {
        step.metadata.push_back(ProfileMetadata{.name = "n" + std::to_string(i % 1000), .value = "v"});
    }
    return step;
}

TEST(MessageLimits, WrittenMessagesBuildAtMostTwiceTheirSize) {
    Application package = testing::minimal_application();
    package.profile_tiles.push_back(
        TileProfilePlan{.physical_tile = 0, .steps = {step_of_short_metadata(20'000)}});
    const ProfileReport report{
        .clock_hz = 1,
        .tiles = {TileProfile{.physical_tile = 0,
                              .samples = {CycleSample{.step = step_of_short_metadata(20'000)}}}}};
    const auto package_bytes = testing::written(package);
    const auto report_bytes = testing::written(report);

    // Read in place from aligned spans, so that everything counted is records.
    Result<Application> read_package = std::unexpected(PackageError::invalid("not read"));
    Result<ProfileReport> read_report = std::unexpected(PackageError::invalid("not read"));
    const auto package_peak =
        testing::allocations_of([&] { read_package = Application::read(package_bytes); }).peak;
    const auto report_peak =
        testing::allocations_of([&] { read_report = ProfileReport::read(report_bytes); }).peak;
    ASSERT_TRUE(read_package) << read_package.error();
    EXPECT_EQ(*read_package, package);
    ASSERT_TRUE(read_report) << read_report.error();
    EXPECT_EQ(*read_report, report);
    // Twice the message, plus what validation and the reader keep: half the budget.
    EXPECT_LE(package_peak, 2 * package_bytes.size() + (std::size_t{16} << 10));
    EXPECT_LE(report_peak, 2 * report_bytes.size() + (std::size_t{16} << 10));
}

/// A valid header and one empty tile, then `count` entry points whose names all point to the one
/// text of `text_bytes` bytes held by the first.
std::vector<std::uint8_t> with_shared_entry_point_name(unsigned count, std::size_t text_bytes) {
    // One segment, so that every pointer can reach the text.
    capnp::MallocMessageBuilder builder(
        static_cast<unsigned>(text_bytes / sizeof(capnp::word) + 4 * count + 1024));
    auto root = builder.initRoot<wire::Application>();
    root.setSchemaVersion(5);
    root.setTarget("tarn21");
    root.setTileMemoryBase(0x4c000);
    root.setTileMemorySize(0x9c000);
    root.initTiles(1);
    auto entries = root.initEntryPoints(count);
    const std::string name(text_bytes, 'n');
    entries[0].setName(name);
    const auto* text = reinterpret_cast<const kj::byte*>(entries[0].getName().begin());
    for (unsigned i = 1; i < count; ++i) {
        // The name pointer follows the entry's one data word. A list pointer: offset in words
        // from the end of the pointer in bits 2 to 31, byte elements, the count with the NUL.
        kj::byte* pointer = AnyStruct::Builder(entries[i]).getDataSection().end();
        const auto offset = static_cast<std::int32_t>((text - (pointer + 8)) / 8);
        const std::uint64_t word = (std::uint64_t{text_bytes + 1} << 35) | (std::uint64_t{2} << 32) |
                                   static_cast<std::uint32_t>(offset * 4 + 1);
        std::memcpy(pointer, &word, sizeof word);
    }
    return testing::message_bytes(builder);
}

TEST(MessageLimits, PointersSharingOneTextReadOnlyUpToTheLimit) {
    const auto few = Application::read(with_shared_entry_point_name(2, 64));
    ASSERT_TRUE(few) << few.error();
    EXPECT_EQ(few->entry_points.at(1).name, std::string(64, 'n'));

    // Without a limit reading these 1 MiB would build 4 GiB of names.
    const auto amplified = with_shared_entry_point_name(4096, 1 << 20);
    EXPECT_LT(amplified.size(), std::size_t{2} << 20);
    expect_refused_within_bounds<Application>(amplified, "");
}

TEST(MessageLimits, SegmentTableClaimingMoreThanTheInputIsRefusedWithoutAllocatingIt) {
    const auto valid = testing::written(testing::minimal_application());
    std::vector<std::uint8_t> huge_segment = valid;
    huge_segment[4] = huge_segment[5] = huge_segment[6] = huge_segment[7] = 0xff;
    std::vector<std::uint8_t> too_many_segments = valid;
    too_many_segments[0] = too_many_segments[1] = too_many_segments[2] = too_many_segments[3] = 0xff;
    std::vector<std::uint8_t> most_segments(4096, 0);
    most_segments[0] = 0xff; // 256 segments of 0 words: a valid table, but no root
    most_segments[1] = 0x00;
    std::vector<std::uint8_t> huge_segments(4096, 0xff);
    huge_segments[0] = 0xff; // 256 segments of 2^32 - 1 words each
    huge_segments[1] = 0x00;
    huge_segments[2] = huge_segments[3] = 0x00;
    const std::vector<std::pair<std::string, std::vector<std::uint8_t>>> cases = {
        {"one segment of 2^32 - 1 words", huge_segment},
        {"2^32 segments", too_many_segments},
        {"256 empty segments", most_segments},
        {"256 segments of 2^32 - 1 words", huge_segments},
    };
    for (const auto& [name, input] : cases) {
        SCOPED_TRACE(name);
        EXPECT_LT(largest_allocation_of([&] { expect_capnp_fault(Application::read(input)); }), 64u << 10);
        std::istringstream stream(std::string(input.begin(), input.end()));
        EXPECT_LT(largest_allocation_of([&] { expect_capnp_fault(Application::read(stream)); }), 256u << 10);
    }
}

TEST(MessageLimits, AlignedSpanIsReadInPlaceAndOtherInputsFromOneCopy) {
    // Segments of 256 KiB, larger than the stream reader's first allowance: the stream reader
    // reads the first of them in pieces.
    const Application app = filled_application(6, 0x40000);
    const auto bytes = testing::written(app);
    ASSERT_EQ(reinterpret_cast<std::uintptr_t>(bytes.data()) % 8, 0u);
    std::vector<std::uint8_t> shifted = {0};
    shifted.insert(shifted.end(), bytes.begin(), bytes.end());
    std::istringstream stream(std::string(bytes.begin(), bytes.end()));

    Result<Application> aligned = std::unexpected(PackageError::invalid("not read"));
    Result<Application> unaligned = aligned;
    Result<Application> streamed = aligned;
    const auto in_place = testing::allocations_of([&] { aligned = Application::read(bytes); });
    const auto from_copy =
        testing::allocations_of([&] { unaligned = Application::read(std::span(shifted).subspan(1)); });
    const auto from_stream = testing::allocations_of([&] { streamed = Application::read(stream); });
    for (const auto* result : {&aligned, &unaligned, &streamed}) {
        ASSERT_TRUE(*result) << result->error();
        EXPECT_EQ(**result, app);
    }
    // In place only the records are built; the largest is one segment's bytes, a sixth of the
    // message. An unaligned span is copied once, whole; a stream once, a block per segment,
    // never relocated (the pieces of a segment larger than twice all before it add less than that
    // segment).
    EXPECT_LT(in_place.largest, bytes.size() / 2);
    EXPECT_LE(in_place.total, bytes.size() + (std::size_t{64} << 10));
    EXPECT_GE(from_copy.largest, bytes.size());
    EXPECT_LE(from_copy.total, in_place.total + bytes.size() + (std::size_t{64} << 10));
    EXPECT_LT(from_stream.largest, bytes.size() / 2);
    EXPECT_LE(from_stream.total, in_place.total + bytes.size() + 0x41000 + (std::size_t{64} << 10));
}

TEST(MessageLimits, StreamsDeliveringFewBytesAtATimeReadTheSamePackage) {
    const std::vector<Application> packages = {testing::every_record_application(),
                                               filled_application(3, 0x30000)};
    for (const Application& app : packages) {
        const auto bytes = testing::written(app);
        for (const std::size_t chunk :
             {std::size_t{1}, std::size_t{7}, std::size_t{4096}, std::size_t{100'000}}) {
            SCOPED_TRACE("chunks of " + std::to_string(chunk) + " bytes from a message of " +
                         std::to_string(bytes.size()));
            testing::ChunkedInput buffer(bytes, chunk);
            std::istream stream(&buffer);
            const auto read = Application::read(stream);
            ASSERT_TRUE(read) << read.error();
            EXPECT_EQ(*read, app);
        }
        std::ostringstream written_to_stream;
        ASSERT_TRUE(app.write(written_to_stream));
        EXPECT_EQ(written_to_stream.str(), std::string(bytes.begin(), bytes.end()));
    }
}

TEST(MessageLimits, MappedFileReadsInPlace) {
    const Application app = filled_application(3, 0x30000);
    const auto bytes = testing::written(app);
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
    ASSERT_EQ(std::fflush(file), 0);
    void* mapped = mmap(nullptr, bytes.size(), PROT_READ, MAP_PRIVATE, fileno(file), 0);
    ASSERT_NE(mapped, MAP_FAILED);
    Result<Application> read = std::unexpected(PackageError::invalid("not read"));
    const auto allocations = testing::allocations_of(
        [&] { read = Application::read(std::span(static_cast<const std::uint8_t*>(mapped), bytes.size())); });
    munmap(mapped, bytes.size());
    std::fclose(file);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, app);
    EXPECT_LT(allocations.largest, bytes.size() / 2) << "no copy of the message";
}

TEST(MessageLimits, ReadPackageOwnsEverything) {
    const Application app = testing::every_record_application();
    auto bytes = testing::written(app);
    const auto read = Application::read(bytes);
    std::fill(bytes.begin(), bytes.end(), 0xee);
    bytes.clear();
    bytes.shrink_to_fit();
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, app);
}

TEST(MessageLimits, EveryProperPrefixIsARuntimeFaultAndTrailingBytesAreIgnored) {
    const Application app = testing::populated_application();
    const auto bytes = testing::written(app);
    for (std::size_t size = 0; size < bytes.size(); ++size) {
        SCOPED_TRACE(size);
        expect_capnp_fault(Application::read(std::span(bytes).first(size)));
        std::istringstream stream(
            std::string(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size)));
        expect_capnp_fault(Application::read(stream));
    }
    auto followed = bytes;
    followed.insert(followed.end(), {0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0, 7});
    const auto from_span = Application::read(followed);
    ASSERT_TRUE(from_span) << from_span.error();
    EXPECT_EQ(*from_span, app);
    std::istringstream stream(std::string(followed.begin(), followed.end()));
    const auto from_stream = Application::read(stream);
    ASSERT_TRUE(from_stream) << from_stream.error();
    EXPECT_EQ(*from_stream, app);
    EXPECT_EQ(stream.tellg(), static_cast<std::streamoff>(bytes.size())) << "the trailing bytes stay unread";
}

TEST(MessageLimits, StreamThatEndsOrFailsMidMessageIsARuntimeFault) {
    const auto bytes = testing::written(testing::populated_application());
    for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
        SCOPED_TRACE(cut);
        for (const bool throws : {false, true}) {
            testing::ChunkedInput buffer(bytes, 5, cut, throws);
            std::istream stream(&buffer);
            expect_capnp_fault(Application::read(stream));
        }
    }
}

/// The byte offset of the root struct's pointer `index` in a one-segment message.
std::size_t root_pointer_offset(const std::vector<std::uint8_t>& bytes, unsigned index) {
    EXPECT_EQ(load_u32(bytes, 0), 0u) << "one segment";
    const auto offset = static_cast<std::int32_t>(load_u32(bytes, 8)) >> 2;
    const std::uint32_t data_words = load_u32(bytes, 12) & 0xffff;
    return 16 + (static_cast<std::size_t>(offset) + data_words + index) * sizeof(capnp::word);
}

std::vector<std::uint8_t> with_word(std::vector<std::uint8_t> bytes, std::size_t offset, std::uint64_t word) {
    std::memcpy(bytes.data() + offset, &word, sizeof word);
    return bytes;
}

// Pointer words: the kind in bits 0-1 (struct 0, list 1, far 2), the offset in words from the
// pointer's end in bits 2-31 (for a far pointer: bit 2 marks a double-far, bits 3-31 give the
// landing pad's position), then the sizes or, for a far pointer, the segment.
constexpr std::uint64_t far_pointer(std::uint32_t segment, std::uint32_t position, bool double_far) {
    return (std::uint64_t{segment} << 32) | (std::uint64_t{position} << 3) | (double_far ? 4u : 0u) | 2u;
}

constexpr std::uint64_t byte_list_pointer(std::int32_t offset, std::uint32_t count) {
    return (std::uint64_t{count} << 35) | (std::uint64_t{2} << 32) |
           static_cast<std::uint32_t>(offset * 4 + 1);
}

constexpr std::uint64_t struct_list_pointer(std::int32_t offset, std::uint32_t words) {
    return (std::uint64_t{words} << 35) | (std::uint64_t{7} << 32) |
           static_cast<std::uint32_t>(offset * 4 + 1);
}

TEST(MessageLimits, PointersLeadingOutsideTheirSegmentAreRefused) {
    const auto valid = testing::written(testing::minimal_application());
    const std::size_t compiler_version = root_pointer_offset(valid, 0);
    const std::size_t tiles = root_pointer_offset(valid, 2);
    const std::size_t segment_words = load_u32(valid, 4);
    const std::pair<std::string, std::vector<std::uint8_t>> cases[] = {
        {"root far pointer to a segment that does not exist", with_word(valid, 8, far_pointer(7, 0, false))},
        {"root far pointer past its segment's end",
         with_word(valid, 8, far_pointer(0, static_cast<std::uint32_t>(segment_words), false))},
        {"root double-far pointer past its segment's end",
         with_word(valid, 8, far_pointer(0, static_cast<std::uint32_t>(segment_words) - 1, true))},
        {"root double-far pointer whose pad names a missing segment",
         with_word(with_word(valid, 8, far_pointer(0, 0, true)), 8, far_pointer(0, 0, true))},
        {"text past its segment's end", with_word(valid, compiler_version, byte_list_pointer(1 << 20, 8))},
        {"text before its segment's start",
         with_word(valid, compiler_version, byte_list_pointer(-(1 << 20), 8))},
        {"text longer than its segment", with_word(valid, compiler_version, byte_list_pointer(0, 1u << 28))},
        {"tiles past their segment's end", with_word(valid, tiles, struct_list_pointer(1 << 20, 4))},
        {"tiles claiming more words than their segment holds",
         with_word(valid, tiles, struct_list_pointer(0, (1u << 29) - 1))},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        expect_refused_within_bounds<Application>(bytes, "");
    }
}

TEST(MessageLimits, EveryBitFlipEndsInAResultOrAnError) {
    const auto valid = testing::written(testing::populated_application());
    std::set<PackageError::Kind> refusals;
    std::size_t accepted = 0;
    std::size_t largest_peak = 0;
    for (std::size_t bit = 0; bit < valid.size() * 8; ++bit) {
        SCOPED_TRACE(bit);
        auto bytes = valid;
        bytes[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
        Result<Application> app = std::unexpected(PackageError::invalid("not read"));
        largest_peak =
            std::max(largest_peak, testing::allocations_of([&] { app = Application::read(bytes); }).peak);
        std::istringstream stream(std::string(bytes.begin(), bytes.end()));
        const auto streamed = Application::read(stream);
        ASSERT_EQ(app.has_value(), streamed.has_value());
        if (app) {
            // What reads is a valid package that writes and reads back as it is.
            ++accepted;
            EXPECT_EQ(*streamed, *app);
            const auto again = Application::read(testing::written(*app));
            ASSERT_TRUE(again) << again.error();
            EXPECT_EQ(*again, *app);
        } else {
            EXPECT_EQ(streamed.error().kind(), app.error().kind());
            EXPECT_NE(app.error().kind(), PackageError::Kind::Io) << app.error();
            refusals.insert(app.error().kind());
        }
    }
    EXPECT_GT(accepted, 0u) << "flips of numbers and text bytes may still give a valid package";
    // Flips reach every check: framing and pointers, texts, enumerants, header and rules.
    EXPECT_EQ(refusals, (std::set{PackageError::Kind::Capnp, PackageError::Kind::Utf8,
                                  PackageError::Kind::SchemaEnum, PackageError::Kind::Invalid}));
    EXPECT_LE(largest_peak, peak_per_input_byte * valid.size() + peak_floor_bytes);
}

TEST(MessageLimits, MessageBeyondTheRuntimeDefaultLimitReads) {
    // 110 tiles of 0x9c000 bytes: about 67 MiB, more than 8 Mi words.
    const Application app = filled_application(110, 0x9c000);
    std::vector<std::uint8_t> bytes;
    ASSERT_TRUE(app.write(bytes));
    EXPECT_GT(bytes.size(), std::size_t{64} << 20);
    EXPECT_GT(load_u32(bytes, 0), 0u) << "a message of several segments";
    const auto read = Application::read(bytes);
    ASSERT_TRUE(read) << read.error();
    EXPECT_TRUE(*read == app);
}

} // namespace
} // namespace tarn_package
