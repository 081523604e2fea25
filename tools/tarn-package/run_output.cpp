#include "run_output.hpp"

#include <tarn_package/profile_decoding.hpp>

#include <algorithm>
#include <istream>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

namespace tarn_package::tool {
namespace {

/// Where the profile binding lies in the run output: its index among the outputs, where its bytes
/// begin and how far they reach from there. When some slice ends past 2^64 the window is the
/// whole run output, decoded with every output.
struct ProfileWindow {
    std::optional<std::size_t> index;
    std::uint64_t base = 0;
    std::uint64_t extent = std::numeric_limits<std::uint64_t>::max();
};

/// The window, or nothing when the decoding fails on the package alone: it has no profile
/// binding, or the outputs before it are too large to add.
std::optional<ProfileWindow> profile_window(const Application& app) {
    constexpr std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t base = 0;
    for (std::size_t index = 0; index < app.outputs.size(); ++index) {
        const std::uint64_t extent = binding_size(app.outputs[index]);
        if (app.outputs[index].name == cycle_profile_binding_name) {
            return extent <= most - base ? ProfileWindow{index, base, extent} : ProfileWindow{};
        }
        if (extent > most - base) {
            return std::nullopt;
        }
        base += extent;
    }
    return std::nullopt;
}

/// Up to `limit` bytes of the stream, as far as it delivers them.
std::vector<std::uint8_t> read_up_to(std::istream& stream, std::uint64_t limit) {
    constexpr std::size_t chunk = std::size_t{1} << 20;
    std::vector<std::uint8_t> bytes;
    while (bytes.size() < limit) {
        const std::size_t received = bytes.size();
        bytes.resize(received + static_cast<std::size_t>(std::min<std::uint64_t>(chunk, limit - received)));
        stream.read(reinterpret_cast<char*>(bytes.data() + received),
                    static_cast<std::streamsize>(bytes.size() - received));
        bytes.resize(received + static_cast<std::size_t>(stream.gcount()));
        if (!stream) {
            break;
        }
    }
    return bytes;
}

} // namespace

Result<ProfileReport> profile_run_output(Application& app, InputFile& run, std::uint64_t clock_hz) {
    if (run.mapped()) {
        return app.profile_report(run.bytes(), clock_hz);
    }
    const auto window = profile_window(app);
    if (!window) {
        return app.profile_report({}, clock_hz);
    }
    const std::vector<std::uint8_t> bytes =
        run.skip(window->base) ? read_up_to(run.stream(), window->extent) : std::vector<std::uint8_t>();
    if (!window->index) {
        return app.profile_report(bytes, clock_hz);
    }
    // The binding's slices all lie between base and base + extent: decoding the binding alone
    // over those bytes finds, and refuses, exactly what decoding the whole run would.
    std::vector<Binding> outputs = std::move(app.outputs);
    app.outputs = {outputs[*window->index]};
    auto report = app.profile_report(bytes, clock_hz);
    app.outputs = std::move(outputs);
    return report;
}

} // namespace tarn_package::tool
