// Takes both inputs of a profile decoding from arbitrary bytes: a package message, and after it,
// where its segment table says it ends, the output of a profiling run. The report of a package
// that reads must follow its plans sample for sample.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include <capnp/serialize.h>

#include "analysis_checks.hpp"

namespace {

// The length of the message that `input` starts with, or all of `input` where the segment
// table claims more than there is.
std::size_t message_length(std::span<const std::uint8_t> input) {
    std::vector<capnp::word> words(input.size() / sizeof(capnp::word));
    if (words.empty()) {
        return input.size();
    }
    std::memcpy(words.data(), input.data(), words.size() * sizeof(capnp::word));
    const std::size_t claimed =
        capnp::expectedSizeInWordsFromPrefix(kj::arrayPtr(words.data(), words.size()));
    return claimed > words.size() ? input.size() : claimed * sizeof(capnp::word);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarn_package;
    const std::span<const std::uint8_t> input(data, size);
    const std::size_t split = message_length(input);
    const auto app = Application::read(input.first(split));
    if (app) {
        fuzzing::check_profile_report(*app, input.subspan(split), 1'500'000'000);
    }
    return 0;
}
