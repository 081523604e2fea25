// What several commands share: diagnostics, reading messages from files and writing reports.
#include "command_helpers.hpp"

#include <tarn_package/json.hpp>
#include <tarn_package/tarn_package.hpp>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <istream>
#include <iterator>
#include <sstream>
#include <streambuf>
#include <variant>

#include "foreign_format.hpp"
#include "printable_text.hpp"
#include "tool_io.hpp"

namespace tarn_package::tool {
namespace {

/// The library's diagnosis of a read, and for an input that is no message at all what it looks
/// like: "not an application package: it is JSON text".
template <MessageRecord Record>
Result<Record> explained(Result<Record> read, std::span<const std::uint8_t> start) {
    read = diagnose_read(std::move(read), start);
    if (read || read.error().kind() != PackageError::Kind::Capnp ||
        read.error().reason != PackageError::Reason::Unspecified) {
        return read;
    }
    const auto format = foreign_format(start);
    if (!format) {
        return read;
    }
    constexpr bool package = std::same_as<Record, Application>;
    std::string message =
        std::string(package ? "not an application package" : "not a profile report") + ": it is " + *format;
    if (package && *format == "JSON text") {
        message += "; pack makes a package of the JSON form";
    }
    PackageError error = PackageError::invalid(std::move(message));
    error.reason = PackageError::Reason::WrongMessageKind;
    return std::unexpected(std::move(error));
}

// Reads the file as one message of `Record`'s kind: a mapped file in place, refused before it is
// decoded when it holds the other kind; a stream through the library's stream reader, with what
// it delivered looked at after. Either way the library explains a message of the other kind or
// framing, and an input that is no message is named for what it looks like.
template <MessageRecord Record>
Result<Record> read_message_file(const std::string& path) {
    auto input = InputFile::open(path);
    if (!input) {
        return std::unexpected(input.error());
    }
    auto record = input->mapped() ? read_diagnosed<Record>(input->bytes()) : Record::read(input->stream());
    if (auto intact = input->intact(); !intact) {
        return std::unexpected(intact.error());
    }
    return explained(std::move(record), input->seen());
}

/// Hands out `prefix`, then what `rest` delivers: a stream whose first bytes were read to look at
/// them, read again from its start.
class PrefixedStreambuf : public std::streambuf {
  public:
    PrefixedStreambuf(std::span<const char> prefix, std::streambuf& rest)
        : prefix_(prefix.begin(), prefix.end()), rest_(rest) {
        setg(prefix_.data(), prefix_.data(), prefix_.data() + prefix_.size());
    }

  protected:
    int_type underflow() override {
        if (gptr() < egptr()) {
            return traits_type::to_int_type(*gptr());
        }
        // Takes what the stream holds already, so that a reader is never kept waiting for bytes
        // beyond the message.
        if (traits_type::eq_int_type(rest_.sgetc(), traits_type::eof())) {
            return traits_type::eof();
        }
        const std::streamsize ready =
            std::clamp<std::streamsize>(rest_.in_avail(), 1, static_cast<std::streamsize>(chunk_.size()));
        const std::streamsize got = rest_.sgetn(chunk_.data(), ready);
        if (got <= 0) {
            return traits_type::eof();
        }
        setg(chunk_.data(), chunk_.data(), chunk_.data() + got);
        return traits_type::to_int_type(*gptr());
    }

  private:
    std::vector<char> prefix_;
    std::streambuf& rest_;
    std::array<char, 64 * 1024> chunk_{};
};

/// The segment table of a framed message and the start of its first segment, which holds the
/// root struct: enough to tell a package from a report. Fewer bytes when the stream ends first.
std::vector<std::uint64_t> message_start(std::istream& in) {
    constexpr std::uint32_t most_segments = 512;
    constexpr std::uint32_t most_root_words = 8192;
    std::vector<std::uint64_t> words(1);
    in.read(reinterpret_cast<char*>(words.data()), 8);
    if (in.gcount() != 8) {
        words.clear();
        return words;
    }
    // Little-endian, as the framing is: the segment count less one, then each segment's words.
    std::array<std::uint32_t, 2> head{};
    std::memcpy(head.data(), words.data(), 8);
    const std::uint64_t table_words = head[0] >= most_segments ? 1 : (std::uint64_t{head[0]} + 3) / 2;
    const std::uint64_t wanted = table_words + std::min(head[1], most_root_words);
    words.resize(static_cast<std::size_t>(wanted));
    in.read(reinterpret_cast<char*>(words.data() + 1), static_cast<std::streamsize>((wanted - 1) * 8));
    words.resize(1 + static_cast<std::size_t>(in.gcount()) / 8);
    return words;
}

template <MessageRecord Record>
Result<AnyMessage> read_as(std::span<const std::uint8_t> bytes, std::istream* stream,
                           const InputFile& input) {
    auto record = explained(stream == nullptr ? Record::read(bytes) : Record::read(*stream), input.seen());
    if (auto intact = input.intact(); !intact) {
        return std::unexpected(intact.error());
    }
    if (!record) {
        return std::unexpected(std::move(record.error()));
    }
    return AnyMessage(std::move(*record));
}

} // namespace

Result<AnyMessage> read_any_message(const std::string& path) {
    auto input = InputFile::open(path);
    if (!input) {
        return std::unexpected(input.error());
    }
    if (input->mapped()) {
        const auto kind = message_kind(input->bytes()).value_or(MessageKind::Application);
        return kind == MessageKind::ProfileReport ? read_as<ProfileReport>(input->bytes(), nullptr, *input)
                                                  : read_as<Application>(input->bytes(), nullptr, *input);
    }
    // A stream is read once: its start is looked at, then handed with the rest to the reader.
    const std::vector<std::uint64_t> start = message_start(input->stream());
    const auto start_bytes = std::as_bytes(std::span(start));
    const auto kind =
        message_kind(std::span(reinterpret_cast<const std::uint8_t*>(start_bytes.data()), start_bytes.size()))
            .value_or(MessageKind::Application);
    input->stream().clear(input->stream().rdstate() & ~std::ios::failbit & ~std::ios::eofbit);
    PrefixedStreambuf buffer(std::span(reinterpret_cast<const char*>(start_bytes.data()), start_bytes.size()),
                             *input->stream().rdbuf());
    std::istream whole(&buffer);
    return kind == MessageKind::ProfileReport ? read_as<ProfileReport>({}, &whole, *input)
                                              : read_as<Application>({}, &whole, *input);
}

std::string describe(const PackageError& error) {
    if (const auto* invalid = std::get_if<PackageError::Invalid>(&error.value);
        invalid != nullptr && error.reason == PackageError::Reason::WrongMessageKind) {
        return detail::printable(invalid->message);
    }
    return detail::printable(error.what());
}

int fail(std::string_view subject, const PackageError& error) {
    const std::string line = "tarn-package: " + detail::printable(subject) + ": " + describe(error) + "\n";
    std::fputs(line.c_str(), stderr);
    return exit_refused;
}

int fail_output(const std::string& output, const PackageError& error) {
    return fail(output == standard_stream ? "standard output" : output, error);
}

bool refuse_overwrite(const std::vector<std::string>& inputs, const std::string& output) {
    if (auto distinct = refuse_input_as_output(inputs, output); !distinct) {
        fail_output(output, distinct.error());
        return true;
    }
    return false;
}

Result<Application> read_package(const std::string& path) {
    return read_message_file<Application>(path);
}

Result<ProfileReport> read_report(const std::string& path) {
    return read_message_file<ProfileReport>(path);
}

std::uint32_t load_base(const Application& app, std::uint32_t tile) {
    const auto& segments = std::ranges::find(app.tiles, tile, &TileImage::physical_tile)->segments;
    return std::ranges::min(segments, {}, &Segment::address).address;
}

Result<std::string> render_report(const ProfileReport& report, ReportFormat format) {
    std::ostringstream out;
    if (auto written = write_report(out, report, format); !written) {
        return std::unexpected(written.error());
    }
    return std::move(out).str();
}

} // namespace tarn_package::tool
