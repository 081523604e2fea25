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

/// One field of `Record`: its name and where it lives.
template <class Record, class T>
struct Field {
    using record_type = Record;
    using value_type = T;

    std::string_view name;
    T Record::*member;

    [[nodiscard]] constexpr const T& get(const Record& record) const noexcept { return record.*member; }
    [[nodiscard]] constexpr T& get(Record& record) const noexcept { return record.*member; }
};

template <class Record, class T>
[[nodiscard]] constexpr Field<Record, T> field(std::string_view name, T Record::*member) noexcept {
    return {name, member};
}

/// Specialised below for every record: `name` and `fields`, a tuple of `Field`s in declaration
/// order.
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

/// Specialised below for both enumerations: `name` and `enumerants`, in number order.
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
    static constexpr std::array<Enumerant<ProfileExchangeActivityKind>, 3> enumerants{{
        {"Send", ProfileExchangeActivityKind::Send},
        {"Receive", ProfileExchangeActivityKind::Receive},
        {"PartnerBusy", ProfileExchangeActivityKind::PartnerBusy},
    }};
};

// Each record's table below is written as one line naming its members in declaration order; a
// field's name is its member's name, so the two cannot drift apart. The macros are this header's
// own and are undefined after use.
#define TARN_PACKAGE_FIELD_(Record, member) ::tarn_package::field(#member, &Record::member)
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
#define TARN_PACKAGE_DESCRIBE_RECORD_(Record, ...)                                                           \
    template <>                                                                                              \
    struct RecordFields<Record> {                                                                            \
        static constexpr std::string_view name = #Record;                                                    \
        static constexpr auto fields =                                                                       \
            std::tuple{TARN_PACKAGE_EXPAND_(TARN_PACKAGE_FIELDS_(Record, __VA_ARGS__))};                     \
    }

TARN_PACKAGE_DESCRIBE_RECORD_(Segment, address, memory_size, data, flags);
TARN_PACKAGE_DESCRIBE_RECORD_(TileImage, physical_tile, entry_point, command_address, diagnostic_address,
                              segments);
TARN_PACKAGE_DESCRIBE_RECORD_(RegionSlice, tile, tile_address, file_offset, size);
TARN_PACKAGE_DESCRIBE_RECORD_(Binding, name, dtype, shape, slices);
TARN_PACKAGE_DESCRIBE_RECORD_(HostPage, index, size);
TARN_PACKAGE_DESCRIBE_RECORD_(HostSlice, page, page_offset, file_offset, size);
TARN_PACKAGE_DESCRIBE_RECORD_(HostCall, name, command, phases, inputs, outputs, invocations, input_batch_ends,
                              output_batch_ends);
TARN_PACKAGE_DESCRIBE_RECORD_(HostExchange, startup_mark, command_page, command_offset, pages, attach_order,
                              calls);
TARN_PACKAGE_DESCRIBE_RECORD_(EntryPoint, name, command, external_syncs);
TARN_PACKAGE_DESCRIBE_RECORD_(DeviceConfigWrite, offset, value);
TARN_PACKAGE_DESCRIBE_RECORD_(DebugSymbol, name, address);
TARN_PACKAGE_DESCRIBE_RECORD_(DebugRegion, physical_tile, address, size, name);
TARN_PACKAGE_DESCRIBE_RECORD_(ProfileMetadata, name, value);
TARN_PACKAGE_DESCRIBE_RECORD_(ProfileExchangeActivity, kind, start_cycle, end_cycle);
TARN_PACKAGE_DESCRIBE_RECORD_(ProfileStep, local_index, phase, epoch, operation, kind, kernel, metadata,
                              exchange_activities, exchange_event_cycles);
TARN_PACKAGE_DESCRIBE_RECORD_(TileProfilePlan, physical_tile, steps);
TARN_PACKAGE_DESCRIBE_RECORD_(Application, compiler_version, tiles, inputs, outputs, weights, host_exchange,
                              entry_points, device_config_writes, profile_tiles, debug_symbols,
                              debug_regions);
TARN_PACKAGE_DESCRIBE_RECORD_(CycleSample, step, start_cycle, end_cycle);
TARN_PACKAGE_DESCRIBE_RECORD_(TileProfile, physical_tile, samples);
TARN_PACKAGE_DESCRIBE_RECORD_(ProfileReport, clock_hz, tiles);

#undef TARN_PACKAGE_DESCRIBE_RECORD_
#undef TARN_PACKAGE_EXPAND1_
#undef TARN_PACKAGE_EXPAND4_
#undef TARN_PACKAGE_EXPAND_
#undef TARN_PACKAGE_FIELDS_AGAIN_
#undef TARN_PACKAGE_FIELDS_
#undef TARN_PACKAGE_PARENS_
#undef TARN_PACKAGE_FIELD_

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
