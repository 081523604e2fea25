// The checks that the fuzz targets share. A broken invariant prints what broke and aborts, so
// that the fuzzer keeps the input as a finding.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include <tarn_package/tarn_package.hpp>

namespace tarn_package::fuzzing {

inline void require(bool holds, const char* invariant) {
    if (!holds) {
        std::fprintf(stderr, "fuzz invariant broken: %s\n", invariant);
        std::abort();
    }
}

template <class T>
void require_error_kind(const Result<T>& result, PackageError::Kind kind, const char* invariant) {
    if (!result && result.error().kind() != kind) {
        std::fprintf(stderr, "unexpected error: %s\n", result.error().what().c_str());
        require(false, invariant);
    }
}

/// Two outcomes of reading the same bytes agree: both succeed with equal records, or both fail
/// with the same kind of error and, apart from the runtime's own texts, the same message.
template <class Record>
void require_same_outcome(const Result<Record>& a, const Result<Record>& b, const char* invariant) {
    require(a.has_value() == b.has_value(), invariant);
    if (a) {
        require(*a == *b, invariant);
    } else {
        require(a.error().kind() == b.error().kind(), invariant);
        if (a.error().kind() != PackageError::Kind::Capnp) {
            require(a.error().what() == b.error().what(), invariant);
        }
    }
}

/// Reads `input` as a `Record` from an 8-byte aligned span, from a span that starts one byte
/// past an aligned address, and from a stream; all three must agree. Returns the first outcome.
template <class Record>
Result<Record> read_every_way(std::span<const std::uint8_t> input) {
    std::vector<std::uint64_t> aligned((input.size() + 7) / 8);
    std::vector<std::uint8_t> shifted(input.size() + 1);
    if (!input.empty()) {
        std::memcpy(aligned.data(), input.data(), input.size());
        std::memcpy(shifted.data() + 1, input.data(), input.size());
    }
    auto from_aligned =
        Record::read(std::span(reinterpret_cast<const std::uint8_t*>(aligned.data()), input.size()));
    const auto from_shifted = Record::read(std::span<const std::uint8_t>(shifted).subspan(1));
    std::istringstream stream(std::string(input.begin(), input.end()));
    const auto from_stream = Record::read(stream);
    require_same_outcome(from_aligned, from_shifted, "an aligned and an unaligned span read alike");
    require_same_outcome(from_aligned, from_stream, "a span and a stream read alike");
    return from_aligned;
}

/// A record that was read writes, reads back equal, and writes the same bytes again.
template <class Record>
void require_stable_round_trip(const Record& record) {
    std::vector<std::uint8_t> first;
    require(record.write(first).has_value(), "a record that was read writes");
    const auto again = Record::read(first);
    require(again.has_value() && *again == record, "a written record reads back equal");
    std::vector<std::uint8_t> second;
    require(again->write(second).has_value() && second == first, "writing it again gives the same bytes");
}

} // namespace tarn_package::fuzzing
