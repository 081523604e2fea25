// The description of every record and enumeration, written once: each record's name and its
// fields in declaration order (their snake-case names and member pointers), and each
// enumeration's enumerants with their numbers. The diagnostic rendering, the JSON form, the
// views and the Python binding walk these tables instead of listing fields themselves. Not part
// of the umbrella header: include it where records are walked field by field.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include <tarn_package/records.hpp>

namespace tarn_package {

/// One field of `Record`: its name, where it lives and what it means (one line for help texts).
template <class Record, class T>
struct Field {
    using record_type = Record;
    using value_type = T;

    std::string_view name;
    T Record::*member;
    std::string_view doc = {};

    [[nodiscard]] constexpr const T& get(const Record& record) const noexcept { return record.*member; }
    [[nodiscard]] constexpr T& get(Record& record) const noexcept { return record.*member; }
};

template <class Record, class T>
[[nodiscard]] constexpr Field<Record, T> field(std::string_view name, T Record::*member,
                                               std::string_view doc = {}) noexcept {
    return {name, member, doc};
}

/// Specialised below for every record: `name`, `doc` (what the record is) and `fields`, a tuple
/// of `Field`s in declaration order.
template <class Record>
struct RecordFields;

/// True for the types that have a field table.
template <class T>
concept DescribedRecord = requires {
    { RecordFields<T>::name } -> std::convertible_to<std::string_view>;
    RecordFields<T>::fields;
};

/// One enumerant: its name and its value (whose number both formats store).
template <class Enum>
struct Enumerant {
    std::string_view name;
    Enum value;
};

/// Specialised below for both enumerations: `name`, `doc` and `enumerants`, in number order.
template <class Enum>
struct EnumerantTable;

template <class T>
concept DescribedEnum = requires {
    EnumerantTable<T>::enumerants;
};

namespace detail {

/// The first enumerant of `Enum` for which `matches` holds, or nothing.
template <DescribedEnum Enum, class Matches>
[[nodiscard]] constexpr std::optional<Enumerant<Enum>> find_enumerant(Matches matches) noexcept {
    for (const auto& enumerant : EnumerantTable<Enum>::enumerants) {
        if (matches(enumerant)) {
            return enumerant;
        }
    }
    return std::nullopt;
}

} // namespace detail

/// The enumerant's name, or nothing for a number that is not an enumerant.
template <DescribedEnum Enum>
[[nodiscard]] constexpr std::optional<std::string_view> enumerant_name(Enum value) noexcept {
    return detail::find_enumerant<Enum>([&](const auto& e) { return e.value == value; })
        .transform([](const auto& e) { return e.name; });
}

/// The enumerant called `name`, or nothing.
template <DescribedEnum Enum>
[[nodiscard]] constexpr std::optional<Enum> enumerant_named(std::string_view name) noexcept {
    return detail::find_enumerant<Enum>([&](const auto& e) { return e.name == name; })
        .transform([](const auto& e) { return e.value; });
}

/// The enumerant whose number is `number`, or nothing.
template <DescribedEnum Enum>
[[nodiscard]] constexpr std::optional<Enum> enumerant_numbered(std::underlying_type_t<Enum> number) noexcept {
    return detail::find_enumerant<Enum>(
               [&](const auto& e) { return static_cast<std::underlying_type_t<Enum>>(e.value) == number; })
        .transform([](const auto& e) { return e.value; });
}

/// Calls `visit(field)` for every field descriptor of `Record`, in declaration order.
template <DescribedRecord Record, class Visit>
constexpr void for_each_field(Visit&& visit) {
    std::apply([&](const auto&... fields) { (visit(fields), ...); }, RecordFields<Record>::fields);
}

/// Calls `visit(name, value)` for every field of `record`, in declaration order; the values
/// are writable when `record` is.
template <class Record, class Visit>
requires DescribedRecord<std::remove_const_t<Record>>
constexpr void for_each_field(Record& record, Visit&& visit) {
    for_each_field<std::remove_const_t<Record>>(
        [&](const auto& field) { visit(field.name, field.get(record)); });
}

/// True for the list types of fields (`std::vector<T>`), byte strings included.
template <class T>
inline constexpr bool is_list_v = false;
template <class T>
inline constexpr bool is_list_v<std::vector<T>> = true;

/// The number of fields a record's table lists.
template <DescribedRecord Record>
inline constexpr std::size_t field_count_v =
    std::tuple_size_v<std::remove_cvref_t<decltype(RecordFields<Record>::fields)>>;

template <>
struct EnumerantTable<ProfileStepKind> {
    static constexpr std::string_view name = "ProfileStepKind";
    static constexpr std::string_view doc = "What a tile does during a step.";
    static constexpr std::array<Enumerant<ProfileStepKind>, 4> enumerants{{
        {"Exchange", ProfileStepKind::Exchange},
        {"Compute", ProfileStepKind::Compute},
        {"Synchronization", ProfileStepKind::Synchronization},
        {"Idle", ProfileStepKind::Idle},
    }};
};

template <>
struct EnumerantTable<ProfileExchangeActivityKind> {
    static constexpr std::string_view name = "ProfileExchangeActivityKind";
    static constexpr std::string_view doc = "What a tile does in an exchange.";
    static constexpr std::array<Enumerant<ProfileExchangeActivityKind>, 3> enumerants{{
        {"Send", ProfileExchangeActivityKind::Send},
        {"Receive", ProfileExchangeActivityKind::Receive},
        {"PartnerBusy", ProfileExchangeActivityKind::PartnerBusy},
    }};
};

// Each record's table below is written as one line per member, in declaration order, with what
// the member means; a field's name is its member's name, so the two cannot drift apart. The
// macros are this header's own and are undefined after use.
#define TARN_PACKAGE_UNWRAP_(...) __VA_ARGS__
#define TARN_PACKAGE_FIELD_(Record, member_and_doc)                                                          \
    TARN_PACKAGE_FIELD_OF_(Record, TARN_PACKAGE_UNWRAP_ member_and_doc)
#define TARN_PACKAGE_FIELD_OF_(...) TARN_PACKAGE_FIELD_DOC_(__VA_ARGS__)
#define TARN_PACKAGE_FIELD_DOC_(Record, member, doc) ::tarn_package::field(#member, &Record::member, doc)
#define TARN_PACKAGE_PARENS_ ()
#define TARN_PACKAGE_FIELDS_(Record, member, ...)                                                            \
    TARN_PACKAGE_FIELD_(Record, member)                                                                      \
    __VA_OPT__(, TARN_PACKAGE_FIELDS_AGAIN_ TARN_PACKAGE_PARENS_(Record, __VA_ARGS__))
#define TARN_PACKAGE_FIELDS_AGAIN_() TARN_PACKAGE_FIELDS_
// Rescans the expansion enough times for the longest record (16 members).
#define TARN_PACKAGE_EXPAND_(...)                                                                            \
    TARN_PACKAGE_EXPAND4_(TARN_PACKAGE_EXPAND4_(TARN_PACKAGE_EXPAND4_(TARN_PACKAGE_EXPAND4_(__VA_ARGS__))))
#define TARN_PACKAGE_EXPAND4_(...)                                                                           \
    TARN_PACKAGE_EXPAND1_(TARN_PACKAGE_EXPAND1_(TARN_PACKAGE_EXPAND1_(TARN_PACKAGE_EXPAND1_(__VA_ARGS__))))
#define TARN_PACKAGE_EXPAND1_(...) __VA_ARGS__
#define TARN_PACKAGE_DESCRIBE_RECORD_(Record, record_doc, ...)                                               \
    template <>                                                                                              \
    struct RecordFields<Record> {                                                                            \
        static constexpr std::string_view name = #Record;                                                    \
        static constexpr std::string_view doc = record_doc;                                                  \
        static constexpr auto fields =                                                                       \
            std::tuple{TARN_PACKAGE_EXPAND_(TARN_PACKAGE_FIELDS_(Record, __VA_ARGS__))};                     \
    }

TARN_PACKAGE_DESCRIBE_RECORD_(
    Segment, "One stretch of a tile's memory; bytes past `data` up to `memory_size` are zero.",
    (address, "address in tile memory of the segment's first byte"),
    (memory_size, "bytes the segment occupies in tile memory from `address` on"),
    (data, "the initialised bytes, placed from `address` on; at most `memory_size` of them"),
    (flags, "attribute bits of the segment, carried unchanged"));
TARN_PACKAGE_DESCRIBE_RECORD_(TileImage, "The image loaded into one physical tile.",
                              (physical_tile, "number of the physical tile the image is for"),
                              (entry_point, "address in tile memory at which the tile starts executing"),
                              (command_address, "the tile's command address, carried unchanged"),
                              (diagnostic_address, "the tile's diagnostic address, carried unchanged"),
                              (segments, "the memory segments that make up the image"));
TARN_PACKAGE_DESCRIBE_RECORD_(RegionSlice,
                              "One piece of a binding: `size` bytes at `tile_address` of `tile`.",
                              (tile, "physical tile whose memory holds the piece"),
                              (tile_address, "address in that tile's memory of the piece's first byte"),
                              (file_offset, "offset of the piece within the binding's own byte image"),
                              (size, "length of the piece in bytes; fits in 32 bits in a valid package"));
TARN_PACKAGE_DESCRIBE_RECORD_(Binding, "A named tensor whose bytes lie in tile memory.",
                              (name, "name of the binding, unique across inputs, outputs and weights"),
                              (dtype, "name of the element type, carried unchanged"),
                              (shape, "the tensor's dimensions, carried unchanged"),
                              (slices, "where the binding's bytes lie, piece by piece"));
TARN_PACKAGE_DESCRIBE_RECORD_(HostPage, "One page of host memory.",
                              (index, "the page's index, by which slices and the attach order name it"),
                              (size, "size of the page in bytes"));
TARN_PACKAGE_DESCRIBE_RECORD_(HostSlice, "One piece of host memory.",
                              (page, "index of the host page that holds the piece"),
                              (page_offset, "offset of the piece within that page"),
                              (file_offset, "the piece's file offset, carried unchanged"),
                              (size, "length of the piece in bytes"));
TARN_PACKAGE_DESCRIBE_RECORD_(
    HostCall, "A call through which the host feeds the application and collects its results.",
    (name, "name of the call, used in messages"), (command, "the call's command code, carried unchanged"),
    (phases, "the call's number of phases, carried unchanged"),
    (inputs, "the pieces of host memory that carry the call's input"),
    (outputs, "the pieces of host memory that receive the call's output"),
    (invocations, "how many times the call is invoked; at least 1 in a valid package"),
    (input_batch_ends, "exclusive, cumulative ends of the input batches over `inputs`"),
    (output_batch_ends, "exclusive, cumulative ends of the output batches over `outputs`"));
TARN_PACKAGE_DESCRIBE_RECORD_(HostExchange, "How the host exchanges data with the running application.",
                              (startup_mark, "the protocol's startup mark, carried unchanged"),
                              (command_page, "index of the host page that holds the 4-byte command word"),
                              (command_offset, "offset of the command word within that page"),
                              (pages, "the host page table"),
                              (attach_order, "host page indices in the order the host attaches to them"),
                              (calls, "the host calls"));
TARN_PACKAGE_DESCRIBE_RECORD_(EntryPoint, "A named way into the application.",
                              (name, "name of the entry point"), (command, "the entry point's command code"),
                              (external_syncs, "the entry point's number of external synchronisations"));
TARN_PACKAGE_DESCRIBE_RECORD_(DeviceConfigWrite, "One write to a device configuration register.",
                              (offset,
                               "byte offset of the register; a multiple of 4, unique in a valid package"),
                              (value, "the value written"));
TARN_PACKAGE_DESCRIBE_RECORD_(DebugSymbol, "One symbol of the debug map.",
                              (name, "the symbol's name; not empty in a valid package"),
                              (address, "the symbol's address"));
TARN_PACKAGE_DESCRIBE_RECORD_(
    DebugRegion, "One region of the debug map.",
    (physical_tile, "the tile whose memory holds the region, or 0xffffffff for no particular tile"),
    (address, "the region's first address"), (size, "the region's length in bytes; not 0 in a valid package"),
    (name, "the region's name; not empty in a valid package"));
TARN_PACKAGE_DESCRIBE_RECORD_(ProfileMetadata, "One annotation of a step.", (name, "the annotation's name"),
                              (value, "the annotation's value"));
TARN_PACKAGE_DESCRIBE_RECORD_(ProfileExchangeActivity, "One exchange activity within a step.",
                              (kind, "what the tile does in the exchange"),
                              (start_cycle, "cycle at which the activity starts"),
                              (end_cycle, "cycle at which the activity ends"));
TARN_PACKAGE_DESCRIBE_RECORD_(
    ProfileStep, "One planned step of a tile.",
    (local_index, "the step's zero-based position within its plan's steps"),
    (phase, "the step's phase number, carried unchanged"),
    (epoch, "the step's epoch number, carried unchanged"),
    (operation, "name of the operation the step belongs to"), (kind, "what the tile does during the step"),
    (kernel, "name of the kernel the step runs"), (metadata, "name and value annotations of the step"),
    (exchange_activities, "the exchange activities planned within the step"),
    (exchange_event_cycles, "the step's exchange event cycle count, carried unchanged"));
TARN_PACKAGE_DESCRIBE_RECORD_(TileProfilePlan, "What a profiling run samples on one tile.",
                              (physical_tile,
                               "the profiled tile; at most one plan per tile in a valid package"),
                              (steps, "the planned steps in the order the tile runs them"));
TARN_PACKAGE_DESCRIBE_RECORD_(
    Application, "One compiled application: everything a loader and a host runtime need.",
    (compiler_version, "version text of the toolchain that produced the package"),
    (tiles, "one loadable image per physical tile"), (inputs, "the application's input tensors"),
    (outputs, "the application's output tensors, back to back in this order in a run's output"),
    (weights, "the application's weight tensors"), (host_exchange, "the host exchange protocol"),
    (entry_points, "the named entry points of the application"),
    (device_config_writes, "writes to device configuration registers, in order"),
    (profile_tiles, "the profile plan of each profiled tile"),
    (debug_symbols, "the symbols of the debug map"), (debug_regions, "the regions of the debug map"));
TARN_PACKAGE_DESCRIBE_RECORD_(
    CycleSample, "One step with the raw counter readings at its start and at the next step's start.",
    (step, "a complete copy of the planned step"),
    (start_cycle, "the tile's cycle counter at the start of the step"),
    (end_cycle, "the counter at the start of the next step; below `start_cycle` when it wrapped"));
TARN_PACKAGE_DESCRIBE_RECORD_(TileProfile, "The samples of one tile.", (physical_tile, "the profiled tile"),
                              (samples, "one sample per planned step, in step order"));
TARN_PACKAGE_DESCRIBE_RECORD_(ProfileReport,
                              "A decoded cycle profile: one entry per profile plan of the package.",
                              (clock_hz, "clock frequency in hertz, 0 when unknown"),
                              (tiles, "one entry per profile plan, in plan order"));

#undef TARN_PACKAGE_DESCRIBE_RECORD_
#undef TARN_PACKAGE_EXPAND1_
#undef TARN_PACKAGE_EXPAND4_
#undef TARN_PACKAGE_EXPAND_
#undef TARN_PACKAGE_FIELDS_AGAIN_
#undef TARN_PACKAGE_FIELDS_
#undef TARN_PACKAGE_PARENS_
#undef TARN_PACKAGE_FIELD_DOC_
#undef TARN_PACKAGE_FIELD_OF_
#undef TARN_PACKAGE_FIELD_
#undef TARN_PACKAGE_UNWRAP_

/// Every described record, for code that must cover them all (the field-count check, the
/// Python binding).
using DescribedRecords = std::tuple<Segment, TileImage, RegionSlice, Binding, HostPage, HostSlice, HostCall,
                                    HostExchange, EntryPoint, DeviceConfigWrite, DebugSymbol, DebugRegion,
                                    ProfileMetadata, ProfileExchangeActivity, ProfileStep, TileProfilePlan,
                                    Application, CycleSample, TileProfile, ProfileReport>;

namespace detail {

// Converts to any field type; used only unevaluated, to count an aggregate's fields.
struct AnyField {
    template <class T>
    constexpr operator T&() const noexcept;
};

template <class T, std::size_t... I>
constexpr bool braces_take(std::index_sequence<I...>) {
    return requires {
        T{(static_cast<void>(I), AnyField{})...};
    };
}

/// The number of fields of the aggregate `T`: the most initializers its braces take.
template <class T, std::size_t N = 0>
constexpr std::size_t aggregate_field_count() {
    if constexpr (braces_take<T>(std::make_index_sequence<N + 1>{})) {
        return aggregate_field_count<T, N + 1>();
    } else {
        return N;
    }
}

} // namespace detail

// A field added to a record but not to its table fails the build here, naming the record.
template <class Record>
constexpr bool table_lists_every_field() {
    static_assert(detail::aggregate_field_count<Record>() == field_count_v<Record>,
                  "the record has a field that its RecordFields table does not list");
    return true;
}

template <class... Records>
constexpr bool tables_list_every_field(std::tuple<Records...>*) {
    return (table_lists_every_field<Records>() && ...);
}
static_assert(tables_list_every_field(static_cast<DescribedRecords*>(nullptr)));

} // namespace tarn_package
