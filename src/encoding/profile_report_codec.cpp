/*
 * Converts a ProfileReport to and from a capnp message of its own, made of tiles holding cycle
 * samples, each sample carrying one profile step. Writing first checks the report's texts, then
 * builds the message at the newest schema version and frames it into a byte vector or a stream.
 * Reading frames a message and sizes a RecordBuilder budget from its word count. It then checks
 * the schema version and builds tiles and samples in place. Both directions do their capnp work
 * inside `capnp_barrier`, and steps go through the shared step templates.
 */
#include <tarn_package/records.hpp>

#include <istream>
#include <ostream>
#include <string>

#include <capnp/message.h>

#include "checked.hpp"
#include "encoding/capnp_errors.hpp"
#include "encoding/field_conversion.hpp"
#include "encoding/message_io.hpp"
#include "encoding/record_builder.hpp"
#include "encoding/step_conversion.hpp"
#include "encoding/text_check.hpp"
#include "profile.capnp.h"

// A report is stored as a message of its own; neither direction logs or validates content.

namespace tarn_package {
namespace {

namespace wire = schema::profile;

// Written as the newest version; older ones lack fields at the end of their structs, which
// then read as zero.
constexpr std::uint32_t report_schema_version = 5;
// `read_report` accepts versions 1 through 5 inclusive; for example 3 is read and 6 is refused.
constexpr std::uint32_t oldest_report_schema_version = 1;

void build_message(capnp::MessageBuilder& message, const ProfileReport& report) {
    auto root = message.initRoot<wire::Profile>();
    root.setSchemaVersion(report_schema_version);
    root.setClockHz(report.clock_hz);
    // `list_count` gives the list length the runtime takes. Each element is then filled in place
    // by index, in the report's order.
    auto tiles = root.initTiles(detail::list_count(report.tiles.size()));
    for (unsigned i = 0; i < tiles.size(); ++i) {
        auto tile = tiles[i];
        const TileProfile& source = report.tiles[i];
        tile.setPhysicalTile(source.physical_tile);
        auto samples = tile.initSamples(detail::list_count(source.samples.size()));
        for (unsigned j = 0; j < samples.size(); ++j) {
            auto sample = samples[j];
            sample.setStartCycle(source.samples[j].start_cycle);
            sample.setEndCycle(source.samples[j].end_cycle);
            // `initStep` creates the nested step struct, which `write_step` fills along with its
            // nested lists.
            detail::write_step(sample.initStep(), source.samples[j].step);
        }
    }
}

// The cycles cannot fail and are set first; the step can fail on a text or an unknown kind.
Result<void> read_sample(detail::RecordBuilder& build, wire::CycleSample::Reader input, CycleSample& sample) {
    sample.start_cycle = input.getStartCycle();
    sample.end_cycle = input.getEndCycle();
    return detail::read_step(build, input.getStep(), sample.step);
}

Result<void> read_tile(detail::RecordBuilder& build, wire::TileProfile::Reader input, TileProfile& tile) {
    tile.physical_tile = input.getPhysicalTile();
    return build.list(tile.samples, input.getSamples(),
                      [&](auto sample, CycleSample& out) { return read_sample(build, sample, out); });
}

Result<ProfileReport> read_report(detail::RecordBuilder& build, wire::Profile::Reader root) {
    const std::uint32_t version = root.getSchemaVersion();
    // Checked before anything is built, so an unsupported version spends no budget and allocates
    // nothing.
    if (version < oldest_report_schema_version || version > report_schema_version) {
        return detail::invalid("unsupported profile schema version " + std::to_string(version));
    }
    ProfileReport report;
    // The tile list is charged to the budget as a whole before reserving; each tile's samples are
    // then charged inside `read_tile`.
    if (auto tiles = build.list(report.tiles, root.getTiles(),
                                [&](auto tile, TileProfile& out) { return read_tile(build, tile, out); });
        !tiles) {
        return std::unexpected(std::move(tiles.error()));
    }
    // Set only once every tile has been read; on any failure the partial report is dropped.
    report.clock_hz = root.getClockHz();
    return report;
}

template <class Sink>
Result<void> write_report(const ProfileReport& report, Sink& output) {
    // The first text fault ends the write before any message is built, so nothing reaches the
    // output.
    if (auto fault = detail::first_text_fault(report)) {
        return std::unexpected(std::move(*fault));
    }
    return detail::capnp_barrier([&]() -> Result<void> {
        detail::OutputMessageBuilder message;
        build_message(message, report);
        detail::write_message(message, output);
        return {};
    });
}

template <class Source>
Result<ProfileReport> read_report_from(Source& input) {
    return detail::capnp_barrier([&]() -> Result<ProfileReport> {
        detail::FramedMessage message(input);
        // The budget scales with the message's own word count, so a small message cannot expand
        // into records far larger than itself.
        detail::RecordBuilder build(message.words());
        return read_report(build, message.root<wire::Profile>());
    });
}

} // namespace

Result<void> ProfileReport::write(std::vector<std::uint8_t>& output) const {
    return write_report(*this, output);
}

Result<void> ProfileReport::write(std::ostream& output) const {
    return write_report(*this, output);
}

Result<ProfileReport> ProfileReport::read(std::span<const std::uint8_t> input) {
    return read_report_from(input);
}

Result<ProfileReport> ProfileReport::read(std::istream& input) {
    return read_report_from(input);
}

} // namespace tarn_package
