// Telling packages from reports, and messages of another framing from damaged ones.
#include <gtest/gtest.h>

#include <capnp/serialize-packed.h>
#include <kj/io.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "fixtures.hpp"
#include "message_tools.hpp"

namespace tarn_package {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Reason = PackageError::Reason;

const std::string packed_error = "Capnp: FAILED: the message is packed; expected the standard stream framing";
const std::string flat_error =
    "Capnp: FAILED: the message has no segment table (flat); expected the standard stream framing";

ProfileReport sample_report() {
    const Application app = sample::profiled_sample_application();
    auto report = app.profile_report(sample::sample_run_output(app), 1'500'000'000);
    EXPECT_TRUE(report) << report.error();
    return *report;
}

/// The message of `bytes` (one segment) in the packed framing.
Bytes packed(std::span<const std::uint8_t> bytes) {
    testing::EditableMessage message(bytes);
    kj::VectorOutputStream out;
    capnp::writePackedMessage(out, message.builder);
    return Bytes(out.getArray().begin(), out.getArray().end());
}

/// The message of `bytes` (one segment) without its segment table.
Bytes flat(std::span<const std::uint8_t> bytes) {
    testing::EditableMessage message(bytes);
    const auto segments = message.builder.getSegmentsForOutput();
    EXPECT_EQ(segments.size(), 1u);
    const auto words = segments[0].asBytes();
    return Bytes(words.begin(), words.end());
}

/// `bytes` at an odd address, as in a buffer that a caller did not align.
class Unaligned {
  public:
    explicit Unaligned(std::span<const std::uint8_t> bytes) : storage_{0} {
        storage_.insert(storage_.end(), bytes.begin(), bytes.end());
    }
    [[nodiscard]] std::span<const std::uint8_t> bytes() const { return std::span(storage_).subspan(1); }

  private:
    Bytes storage_;
};

Bytes first(const Bytes& bytes, std::size_t count) {
    return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(count));
}

/// Reads `input` as a `Record` and expects the diagnosis `error` with `reason`, or, with `error`
/// empty, the read's own outcome.
template <class Record>
void expect_diagnosis(std::span<const std::uint8_t> input, const std::string& error, Reason reason) {
    const auto read = Record::read(input);
    const auto diagnosed = diagnose_read(read, input);
    // Reading and diagnosing in one call comes to the same.
    const auto in_one = read_diagnosed<Record>(input);
    ASSERT_EQ(in_one.has_value(), diagnosed.has_value());
    if (!in_one) {
        EXPECT_EQ(in_one.error().what(), diagnosed.error().what());
        EXPECT_EQ(in_one.error().reason, diagnosed.error().reason);
    }
    if (error.empty()) {
        ASSERT_EQ(diagnosed.has_value(), read.has_value());
        if (!read) {
            EXPECT_EQ(diagnosed.error().what(), read.error().what());
            EXPECT_EQ(diagnosed.error().reason, Reason::Unspecified);
        }
        return;
    }
    ASSERT_FALSE(diagnosed);
    EXPECT_EQ(diagnosed.error().what(), error);
    EXPECT_EQ(diagnosed.error().reason, reason);
}

class MessageKindTest : public ::testing::Test {
  protected:
    const Bytes package = testing::written(sample::profiled_sample_application());
    const Bytes report = testing::written(sample_report());
};

TEST_F(MessageKindTest, TellsTheKindFromTheRootAlone) {
    // A message with a root of another pointer count tells neither kind.
    capnp::MallocMessageBuilder other;
    other.getRoot<capnp::AnyPointer>().initAsAnyStruct(1, 2);
    Bytes too_many_segments = package;
    too_many_segments[0] = 0xff; // 256 segments declared, more than the input holds
    Bytes impossible_table = package;
    impossible_table[1] = 0x02; // 513 segments
    const struct {
        std::string name;
        Bytes bytes;
        std::optional<MessageKind> kind;
    } cases[] = {
        {"package", package, MessageKind::Application},
        {"report", report, MessageKind::ProfileReport},
        // The root struct lies at the start: the segment table, the root pointer and the root's
        // words are enough.
        {"package cut after its root", first(package, 128), MessageKind::Application},
        {"report cut after its root", first(report, 40), MessageKind::ProfileReport},
        {"nothing", {}, std::nullopt},
        {"less than a word", first(package, 7), std::nullopt},
        {"the segment table only", first(package, 8), std::nullopt},
        {"another root", testing::message_bytes(other), std::nullopt},
        {"root pointer cut off", first(package, 12), std::nullopt},
        {"table longer than the input", too_many_segments, std::nullopt},
        {"more segments than a message may have", impossible_table, std::nullopt},
        {"packed package", packed(package), std::nullopt},
        {"flat package", flat(package), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(message_kind(c.bytes), c.kind);
        EXPECT_EQ(message_kind(Unaligned(c.bytes).bytes()), c.kind);
    }
}

TEST_F(MessageKindTest, DiagnosesReadsOfFilesOfTheWrongKindOrFraming) {
    const struct {
        std::string name;
        Bytes bytes;
        MessageKind read_as;
        std::string error; // empty: the read's own outcome
        Reason reason = Reason::Unspecified;
    } cases[] = {
        {"package", package, MessageKind::Application, ""},
        {"report", report, MessageKind::ProfileReport, ""},
        {"report read as a package", report, MessageKind::Application,
         "Invalid: not an application package: it is a profile report", Reason::WrongMessageKind},
        {"package read as a report", package, MessageKind::ProfileReport,
         "Invalid: not a profile report: it is an application package", Reason::WrongMessageKind},
        {"packed package", packed(package), MessageKind::Application, packed_error, Reason::OtherFraming},
        {"packed report", packed(report), MessageKind::ProfileReport, packed_error, Reason::OtherFraming},
        {"flat package", flat(package), MessageKind::Application, flat_error, Reason::OtherFraming},
        {"flat report", flat(report), MessageKind::ProfileReport, flat_error, Reason::OtherFraming},
        // The packed bytes beyond the input stand for zeros: the root is still found.
        {"packed package cut short", first(packed(package), 48), MessageKind::Application, packed_error,
         Reason::OtherFraming},
        // Another framing is named only for a message of the kind that was asked for.
        {"packed report read as a package", packed(report), MessageKind::Application, ""},
        {"flat package read as a report", flat(package), MessageKind::ProfileReport, ""},
        {"package cut short", first(package, package.size() / 2), MessageKind::Application, ""},
        {"nothing", {}, MessageKind::Application, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Unaligned unaligned(c.bytes);
        for (const auto input : {std::span<const std::uint8_t>(c.bytes), unaligned.bytes()}) {
            if (c.read_as == MessageKind::Application) {
                expect_diagnosis<Application>(input, c.error, c.reason);
            } else {
                expect_diagnosis<ProfileReport>(input, c.error, c.reason);
            }
        }
    }
}

TEST_F(MessageKindTest, WrongKindOverridesASuccessfulRead) {
    // A read that found something to return is still refused when the message is of the other
    // kind: its fields may read as the other kind's by chance.
    const auto diagnosed = diagnose_read(Result<ProfileReport>(ProfileReport{}), package);
    ASSERT_FALSE(diagnosed);
    EXPECT_EQ(diagnosed.error().reason, Reason::WrongMessageKind);
}

TEST_F(MessageKindTest, OnlyFramingFaultsAreExplained) {
    // A fault that is not the runtime's (here a refused header) says more than the framing would.
    const auto refused =
        Result<Application>(std::unexpected(PackageError::invalid("unsupported schema version")));
    const auto diagnosed = diagnose_read(refused, packed(package));
    ASSERT_FALSE(diagnosed);
    EXPECT_EQ(diagnosed.error().what(), "Invalid: unsupported schema version");
    EXPECT_EQ(diagnosed.error().reason, Reason::Unspecified);
}

} // namespace
} // namespace tarn_package
