// The package view: it agrees with Application::read on every input (valid, corrupted, aligned or
// not, mapped or streamed), hands out segment bytes without copying them, lays tile images into
// caller memory, and stays sound while another process rewrites the bytes it reads.

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <tarn_package/package_view.hpp>
#include <tarn_package/tarn_package.hpp>

#include "application.capnp.h"
#include "event_recorder.hpp"
#include "fixtures.hpp"
#include "message_tools.hpp"

namespace tarn_package {
namespace {

using testing::EventRecorder;
using testing::every_record_application;
using testing::written;

/// The every-record package with an output "profile.cycles" holding the plan's readings, so that
/// a profile report of it succeeds.
Application profiled_application() {
    // Starts from the every-record package and adds the output binding that a profile report looks
    // for, on the first profile plan's tile.
    Application app = every_record_application();
    const auto steps = app.profile_tiles.front().steps.size();
    // A plan of n steps takes n + 1 readings of four bytes, so a plan of 3 steps needs a 16-byte
    // slice.
    app.outputs.push_back(Binding{
        .name = "profile.cycles",
        .dtype = "u32",
        .shape = {},
        .slices = {RegionSlice{.tile = app.profile_tiles.front().physical_tile,
                               .tile_address = 0x4c800,
                               .file_offset = 0,
                               .size = 4 * (steps + 1)}},
    });
    return app;
}

/// A run output long enough for every binding of the profiled package, counting upwards.
std::vector<std::uint8_t> run_output() {
    // Byte i holds i, so a report that read from the wrong offset would give other cycle readings.
    std::vector<std::uint8_t> output(256);
    for (std::size_t i = 0; i < output.size(); ++i) {
        output[i] = static_cast<std::uint8_t>(i);
    }
    return output;
}

std::string outcome(const PackageError& error) {
    return to_string(error);
}

/// Expects `PackageView::open` of `bytes` to end as `Application::read` does: the same error and
/// events, or records, tile images and profile report equal to those of the records.
void expect_view_agrees(std::span<const std::uint8_t> bytes) {
    // The recorder's events from the read are kept and then cleared, so that those raised by
    // opening the view can be compared with them.
    EventRecorder read_events;
    const auto read = Application::read(bytes);
    const auto read_messages = read_events.messages();
    read_events.events.clear();
    const auto view = PackageView::open(bytes);
    // Opening the view must raise the same messages as the read did.
    EXPECT_EQ(read_events.messages(), read_messages);
    // From a copy one byte past an aligned address, which the view copies once more: the same.
    std::vector<std::uint8_t> shifted(bytes.size() + 1);
    std::copy(bytes.begin(), bytes.end(), shifted.begin() + 1);
    const auto unaligned = PackageView::open(std::span<const std::uint8_t>(shifted).subspan(1));
    // The unaligned open must succeed or fail with the read; its error is compared only on
    // failure.
    ASSERT_EQ(unaligned.has_value(), read.has_value());
    if (!read) {
        EXPECT_EQ(outcome(unaligned.error()), outcome(read.error()));
    }
    // On a mismatch the message names the side that failed and shows its error.
    ASSERT_EQ(read.has_value(), view.has_value())
        << (read ? "open failed: " + outcome(view.error()) : "read failed: " + outcome(read.error()));
    if (!read) {
        EXPECT_EQ(outcome(view.error()), outcome(read.error()));
        return;
    }
    // On success the view must convert to the same records, then agree with the read on every tile
    // image and on the profile report, failures included.
    EXPECT_EQ(view->to_application(), *read);
    for (const auto& tile : read->tiles) {
        const auto expected = read->tile_image(tile.physical_tile);
        const auto image = view->tile_image(tile.physical_tile);
        ASSERT_EQ(image.has_value(), expected.has_value());
        if (expected) {
            EXPECT_EQ(*image, *expected);
        } else {
            EXPECT_EQ(outcome(image.error()), outcome(expected.error()));
        }
    }
    const auto output = run_output();
    // The report uses the run output above with a clock of 1000; whether it succeeds depends on
    // the package, and both sides must end alike.
    const auto report = view->profile_report(output, 1000);
    const auto expected_report = read->profile_report(output, 1000);
    ASSERT_EQ(report.has_value(), expected_report.has_value());
    if (report) {
        EXPECT_EQ(*report, *expected_report);
    } else {
        EXPECT_EQ(outcome(report.error()), outcome(expected_report.error()));
    }
}

/// The every-record package's message after `edit` changed its root.
template <class Edit>
std::vector<std::uint8_t> edited(Edit&& edit) {
    // The every-record package is reopened as an editable message, its root changed in place and
    // the bytes returned, so each broken case differs from a valid package in one field.
    testing::EditableMessage message(written(every_record_application()));
    edit(message.root<schema::application::Application>());
    return message.bytes();
}

TEST(PackageView, AgreesWithReadOnValidAndBrokenPackages) {
    struct Case {
        std::string name;
        std::vector<std::uint8_t> bytes;
    };
    // Half the message's bytes, so the reader runs out of input part way through.
    auto truncated = written(every_record_application());
    truncated.resize(truncated.size() / 2);
    // Each edited case changes one field: a duplicate tile number, an overlapping segment address,
    // another target, a name that is not UTF-8, a step kind of 4 or a call with no invocations;
    // whether it opens or fails, view and read must agree.
    const Case cases[] = {
        {"every record", written(every_record_application())},
        {"profiled", written(profiled_application())},
        {"empty input", {}},
        {"shorter than a word", {0x00, 0x68, 0x00, 0x00, 0x00, 0x00, 0x80}},
        {"a segment table claiming more than there is",
         {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0, 0}},
        {"truncated", truncated},
        {"duplicate tile", edited([](auto root) { root.getTiles()[1].setPhysicalTile(0); })},
        {"overlapping segments",
         edited([](auto root) { root.getTiles()[1].getSegments()[1].setAddress(0x4d010); })},
        {"other target", edited([](auto root) { root.setTarget("tarn22"); })},
        {"text not UTF-8", edited([](auto root) { root.getDebugSymbols()[0].setName("\xff"); })},
        {"unknown step kind", edited([](auto root) {
             root.getProfileTiles()[0].getSteps()[0].setKind(
                 static_cast<schema::application::ProfileStepKind>(4));
         })},
        {"no invocations", edited([](auto root) { root.getHostExchange().getCalls()[0].setInvocations(0); })},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        expect_view_agrees(bytes);
    }
}

// Every byte of the profiled package is flipped under four masks, a low bit, a middle bit, the top
// bit and all bits, so a package of N bytes gives 4N cases.
TEST(PackageView, AgreesWithReadUnderEveryByteFlip) {
    const auto valid = written(profiled_application());
    for (std::size_t at = 0; at < valid.size(); ++at) {
        for (const unsigned flip : {0x01u, 0x10u, 0x80u, 0xffu}) {
            auto bytes = valid;
            bytes[at] ^= static_cast<std::uint8_t>(flip);
            SCOPED_TRACE("byte " + std::to_string(at) + " ^ " + std::to_string(flip));
            expect_view_agrees(bytes);
            // The first case that fails ends the test, so one disagreement is not repeated across
            // thousands of later cases.
            if (::testing::Test::HasFailure()) {
                return;
            }
        }
    }
}

TEST(PackageView, ReadsAlignedInputInPlaceAndCopiesUnalignedInputOnce) {
    const Application app = every_record_application();
    const auto bytes = written(app);
    // Words of eight bytes give storage on an 8-byte boundary, and the two spare words leave room
    // for a copy that starts one byte in: 100 bytes give 14 words, 112 bytes, enough for bytes 1
    // to 100.
    std::vector<std::uint64_t> words(bytes.size() / 8 + 2);
    auto* const aligned = reinterpret_cast<std::uint8_t*>(words.data());
    std::memcpy(aligned, bytes.data(), bytes.size());
    std::vector<std::uint64_t> other_words(bytes.size() / 8 + 2);
    // One byte past a word boundary, so this copy is never 8-aligned.
    auto* const unaligned_bytes = reinterpret_cast<std::uint8_t*>(other_words.data()) + 1;
    std::memcpy(unaligned_bytes, bytes.data(), bytes.size());

    const auto in_place = PackageView::open({aligned, bytes.size()});
    ASSERT_TRUE(in_place) << in_place.error();
    EXPECT_FALSE(in_place->copied());
    EXPECT_EQ(in_place->message_size(), bytes.size());
    // The second tile's first segment has 3 bytes; its data must point into the caller's buffer,
    // which shows it was read in place.
    const auto& data = in_place->tiles()[1].segments[0].data;
    ASSERT_EQ(data.size(), 3u);
    EXPECT_GE(data.data(), aligned);
    EXPECT_LT(data.data(), aligned + bytes.size()) << "the segment's bytes were copied";

    const auto unaligned = PackageView::open({unaligned_bytes, bytes.size()});
    ASSERT_TRUE(unaligned) << unaligned.error();
    EXPECT_TRUE(unaligned->copied());
    EXPECT_EQ(unaligned->to_application(), app);
}

TEST(PackageView, ReadsMappedFilesAndStreamedInput) {
    const Application app = every_record_application();
    auto bytes = written(app);
    bytes.insert(bytes.end(), 5, 0xee); // bytes after the message are ignored
    const auto path = std::filesystem::path(::testing::TempDir()) / "view_mapped.package";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    const int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // mmap returns page-aligned memory, so the view must read the shared mapping in place and
    // still ignore the five trailing bytes.
    void* mapped = ::mmap(nullptr, bytes.size(), PROT_READ, MAP_SHARED, fd, 0);
    ::close(fd);
    ASSERT_NE(mapped, MAP_FAILED);
    {
        // The view lives in its own block so that it is gone before the mapping it reads is
        // unmapped.
        const auto view = PackageView::open({static_cast<const std::uint8_t*>(mapped), bytes.size()});
        ASSERT_TRUE(view) << view.error();
        EXPECT_FALSE(view->copied());
        EXPECT_EQ(view->to_application(), app);
    }
    ::munmap(mapped, bytes.size());
    std::filesystem::remove(path);

    // A stream (a pipe, say) is read into memory of the view's own, exactly as far as the message
    // reaches, and reads equal to the stream reader's records.
    testing::ChunkedInput chunks(bytes, 7);
    std::istream stream(&chunks);
    // Chunks of 7 bytes never line up with the 8-byte words, so the reader must gather words
    // across chunk edges.
    const auto view = PackageView::read(stream);
    ASSERT_TRUE(view) << view.error();
    EXPECT_TRUE(view->copied());
    // The byte right after the message is the first 0xee, so the view stopped reading exactly at
    // the message's end.
    EXPECT_EQ(stream.get(), 0xee) << "the stream was read past the message";
    std::istringstream again(std::string(bytes.begin(), bytes.end()));
    const auto streamed = Application::read(again);
    ASSERT_TRUE(streamed) << streamed.error();
    EXPECT_EQ(view->to_application(), *streamed);

    // A stream that ends early fails as the stream reader does.
    for (const std::size_t cut : {std::size_t{0}, std::size_t{5}, bytes.size() / 2}) {
        // Cuts at 0, 5 and half the bytes: no input, part of the segment table, and a cut inside
        // the message's body.
        std::istringstream short_view(
            std::string(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut)));
        std::istringstream short_read(short_view.str());
        const auto failed = PackageView::read(short_view);
        const auto expected = Application::read(short_read);
        ASSERT_FALSE(failed);
        ASSERT_FALSE(expected);
        // Only the error kinds of the two readers are compared.
        EXPECT_EQ(failed.error().kind(), expected.error().kind()) << failed.error();
    }
}

TEST(PackageView, LaysTileImagesIntoCallerMemory) {
    const auto bytes = written(every_record_application());
    const auto view = PackageView::open(bytes);
    ASSERT_TRUE(view) << view.error();
    for (const TileView& tile : view->tiles()) {
        SCOPED_TRACE(tile.physical_tile);
        const auto size = view->tile_image_size(tile.physical_tile);
        ASSERT_TRUE(size) << size.error();
        // Filling with 0x5a makes any byte the view left unwritten differ from the image, unless
        // the image holds 0x5a there too.
        std::vector<std::uint8_t> out(*size, 0x5a); // every byte must be written
        ASSERT_TRUE(view->tile_image_into(tile.physical_tile, out));
        EXPECT_EQ(out, *view->tile_image(tile.physical_tile));
        // find_tile must return the address of the entry in tiles(), not of a copy.
        EXPECT_EQ(view->find_tile(tile.physical_tile), &tile);
    }
    struct Refusal {
        std::uint32_t tile;
        std::size_t size;
        std::string error;
    };
    // Tile 9's image has 12352 bytes, 0x3040: a buffer of 0x303f is one byte short and one of 0 is
    // empty, while tile 5 is not in the package.
    const Refusal refusals[] = {
        {9, 0x303f, "Invalid: the image of tile 9 has 12352 bytes, but the buffer given for it has 12351"},
        {9, 0, "Invalid: the image of tile 9 has 12352 bytes, but the buffer given for it has 0"},
        {5, 8, "Invalid: unknown tile 5"},
    };
    for (const auto& [tile, size, error] : refusals) {
        SCOPED_TRACE(error);
        std::vector<std::uint8_t> out(size);
        const auto laid = view->tile_image_into(tile, out);
        ASSERT_FALSE(laid);
        EXPECT_EQ(laid.error().what(), error);
    }
    EXPECT_EQ(view->find_tile(5), nullptr);
}

// Flips bytes of the mapped file in a loop, as a process that rewrites a package while it is
// being read: the root pointer's sizes, the first list pointers and the first data words.
[[noreturn]] void flip_forever(std::uint8_t* bytes, std::size_t size) {
    // Runs in the forked child until it is killed; each round flips one bit, cycling through all
    // eight positions, of a byte among the first 512, or fewer if the file is shorter.
    for (std::uint64_t round = 0;; ++round) {
        // Multiplying the round by a large odd constant scatters successive rounds over the
        // positions instead of walking them in order.
        const std::size_t at = (round * 2654435761u) % std::min<std::size_t>(size, 512);
        bytes[at] ^= static_cast<std::uint8_t>(1u << (round % 8));
        __atomic_thread_fence(__ATOMIC_SEQ_CST);
    }
}

TEST(PackageView, StaysSoundWhileAnotherProcessRewritesTheBytes) {
    const auto bytes = written(profiled_application());
    const auto path = std::filesystem::path(::testing::TempDir()) / "view_flipped.package";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Read-write, since the child's mapping must write to the file.
    const int fd = ::open(path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    auto* writable =
        static_cast<std::uint8_t*>(::mmap(nullptr, bytes.size(), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    // A second, read-only mapping of the same file is what the views read; both mappings are
    // shared, so the child's flips show in it while the parent reads.
    auto* readable =
        static_cast<const std::uint8_t*>(::mmap(nullptr, bytes.size(), PROT_READ, MAP_SHARED, fd, 0));
    ::close(fd);
    ASSERT_NE(writable, MAP_FAILED);
    ASSERT_NE(readable, MAP_FAILED);
    // fork keeps shared mappings shared, so the child writes into the same pages the parent reads.
    const pid_t flipper = ::fork();
    ASSERT_GE(flipper, 0);
    // The child never returns from flip_forever, so it never runs the rest of the test.
    if (flipper == 0) {
        flip_forever(writable, bytes.size());
    }
    const std::span<const std::uint8_t> shared(readable, bytes.size());
    const auto output = run_output();
    std::size_t opened = 0;
    // Two thousand rounds of opening, laying images, converting, reporting and reading, every
    // result discarded: the test sets no expectation on the results and passes when all rounds
    // complete while the bytes change underneath.
    for (int i = 0; i < 2000; ++i) {
        if (const auto view = PackageView::open(shared)) {
            ++opened;
            for (const TileView& tile : view->tiles()) {
                static_cast<void>(view->tile_image(tile.physical_tile));
            }
            static_cast<void>(view->to_application());
            static_cast<void>(view->profile_report(output, 1));
        }
        static_cast<void>(Application::read(shared));
    }
    ::kill(flipper, SIGKILL);
    // waitpid reaps the killed child before the mappings are removed and the file deleted.
    int status = 0;
    ::waitpid(flipper, &status, 0);
    ::munmap(writable, bytes.size());
    ::munmap(const_cast<std::uint8_t*>(readable), bytes.size());
    std::filesystem::remove(path);
    // The number of successful opens is recorded as a test property, since with concurrent flips
    // it varies from run to run.
    RecordProperty("opened", static_cast<int>(opened));
}

} // namespace
} // namespace tarn_package
