// Internal header, not for clients: a profile step in either message format. The package's
// ProfileStepPlan and the report's ProfileStep share their fields and layout, so one template
// serves both.
#pragma once

#include <tarn_package/records.hpp>

#include "encoding/field_conversion.hpp"
#include "encoding/record_builder.hpp"

namespace tarn_package::detail {

/// Sets a step's fields, each nested list created with its final length before it is filled.
template <class StepBuilder>
void write_step(StepBuilder output, const ProfileStep& step) {
    // The scalar fields are set first. Each nested list below is created with its final length and
    // then filled by index.
    output.setLocalIndex(step.local_index);
    output.setPhase(step.phase);
    output.setEpoch(step.epoch);
    output.setOperation(text_of(step.operation));
    // The wire enum type comes from the builder's own getter, so one template serves both schemas.
    output.setKind(to_wire<decltype(output.getKind())>(step.kind));
    output.setKernel(text_of(step.kernel));
    output.setExchangeEventCycles(step.exchange_event_cycles);
    auto metadata = output.initMetadata(list_count(step.metadata.size()));
    for (unsigned i = 0; i < metadata.size(); ++i) {
        auto entry = metadata[i];
        entry.setName(text_of(step.metadata[i].name));
        entry.setValue(text_of(step.metadata[i].value));
    }
    auto activities = output.initExchangeActivities(list_count(step.exchange_activities.size()));
    for (unsigned i = 0; i < activities.size(); ++i) {
        auto activity = activities[i];
        const ProfileExchangeActivity& source = step.exchange_activities[i];
        activity.setKind(to_wire<decltype(activity.getKind())>(source.kind));
        activity.setStartCycle(source.start_cycle);
        activity.setEndCycle(source.end_cycle);
    }
}

// The name is read before the value; a bad name leaves the value unread.
template <class EntryReader>
[[nodiscard]] Result<void> read_metadata_entry(RecordBuilder& build, EntryReader input,
                                               ProfileMetadata& entry) {
    if (auto name = build.text(entry.name, input.getName()); !name) {
        return name;
    }
    return build.text(entry.value, input.getValue());
}

// The cycles are set before the kind check. If the kind fails, the record keeps its cycles, and
// the enclosing list stops there.
template <class ActivityReader>
[[nodiscard]] Result<void> read_activity(ActivityReader input, ProfileExchangeActivity& activity) {
    activity.start_cycle = input.getStartCycle();
    activity.end_cycle = input.getEndCycle();
    // The raw wire number is handed to `enumerant_from`, whose error is returned unchanged.
    auto kind = enumerant_from<ProfileExchangeActivityKind>(static_cast<std::uint16_t>(input.getKind()));
    if (!kind) {
        return std::unexpected(std::move(kind.error()));
    }
    activity.kind = *kind;
    return {};
}

/// Takes the fields that can fail in the order operation, kind, kernel, metadata, activities.
template <class StepReader>
[[nodiscard]] Result<void> read_step(RecordBuilder& build, StepReader input, ProfileStep& step) {
    // These scalars cannot fail and are taken before the texts and lists that can.
    step.local_index = input.getLocalIndex();
    step.phase = input.getPhase();
    step.epoch = input.getEpoch();
    step.exchange_event_cycles = input.getExchangeEventCycles();
    if (auto operation = build.text(step.operation, input.getOperation()); !operation) {
        return operation;
    }
    auto kind = enumerant_from<ProfileStepKind>(static_cast<std::uint16_t>(input.getKind()));
    if (!kind) {
        return std::unexpected(std::move(kind.error()));
    }
    step.kind = *kind;
    if (auto kernel = build.text(step.kernel, input.getKernel()); !kernel) {
        return kernel;
    }
    // The metadata list is charged as a whole; the long texts of each entry are charged again as
    // they are read.
    if (auto metadata = build.list(
            step.metadata, input.getMetadata(),
            [&](auto entry, ProfileMetadata& out) { return read_metadata_entry(build, entry, out); });
        !metadata) {
        return metadata;
    }
    // Activities come last, and their lambda needs no builder since they hold no texts.
    return build.list(
        step.exchange_activities, input.getExchangeActivities(),
        [](auto activity, ProfileExchangeActivity& out) { return read_activity(activity, out); });
}

} // namespace tarn_package::detail
