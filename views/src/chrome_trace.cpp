// The trace event JSON of a profile report, for trace viewers.
#include <tarn_package/report_views.hpp>

#include <algorithm>
#include <array>
#include <ostream>
#include <sstream>
#include <string>
#include <type_traits>

#include <nlohmann/json.hpp>

#include <tarn_package/render.hpp>

#include "json_output.hpp"
#include "timeline.hpp"

namespace tarn_package {

namespace {

using Json = nlohmann::ordered_json;

/// The one process of the trace; tiles are its threads, numbered by physical tile.
constexpr int trace_pid = 1;

/// The trace time of the report's earliest reading. Viewers take a timestamp of 0 for "no
/// time" and leave such events out of the trace's bounds, so the timeline starts one unit later.
constexpr std::uint64_t trace_start = 1;

/// Texts are not always valid UTF-8 in memory; repair them rather than fail the whole trace.
std::string dump(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

/// Writes the trace a value at a time, one event per line with the commas between them, laid out
/// as the JSON library's compact dump of each event would be.
class TraceWriter {
  public:
    /// `clock_hz` and `origin` turn unwrapped cycles into trace times: microseconds since the
    /// report's earliest reading when the clock is known, else cycles since that reading (viewers
    /// then label cycles as us), both counted from `trace_start`.
    TraceWriter(std::ostream& out, std::uint64_t clock_hz, std::uint64_t origin)
        : out_(out), clock_hz_(clock_hz), origin_(origin) {}

    /// The header's members, then the opening of the list of events.
    void open(const Json& header) {
        std::string text = dump(header);
        text.pop_back(); // reopen the object to add the events, one per line
        out_.raw(text);
        out_.raw(",\"traceEvents\":[");
    }

    void close() {
        out_.raw("\n]}\n");
        out_.flush();
    }

    /// A metadata event whose args hold the one member `key`.
    template <class Value>
    void metadata(std::string_view name, std::uint32_t tid, std::string_view key, const Value& value) {
        event_start(name);
        member(",\"ph\":\"M\",\"pid\":", trace_pid);
        member(",\"tid\":", tid);
        out_.raw(",\"args\":{\"");
        out_.raw(key);
        member("\":", value);
        out_.raw("}}");
    }

    void step(const detail::TimelineStep& step, std::uint32_t tid) {
        const CycleSample& sample = *step.sample;
        const ProfileStep& planned = sample.step;
        event_start(planned.operation);
        member(",\"cat\":", detail::kind_name(detail::kind_index(planned.kind)));
        placed(tid, step.start, step.cycles());
        member(",\"args\":{\"kernel\":", planned.kernel);
        member(",\"local_index\":", planned.local_index);
        member(",\"phase\":", planned.phase);
        member(",\"epoch\":", planned.epoch);
        out_.raw(",\"metadata\":");
        metadata_object(planned.metadata);
        member(",\"exchange_event_cycles\":", planned.exchange_event_cycles);
        member(",\"cycles\":", step.cycles());
        member(",\"start_cycle\":", sample.start_cycle);
        member(",\"end_cycle\":", sample.end_cycle);
        out_.raw("}}");
    }

    // Exchange activity cycles are offsets from the start of their step: the plan gives them as
    // small numbers within the step's length, not as counter readings. Both ends are clamped into
    // the step (an end before the start gives an empty activity at the start) so that the activity
    // nests in its step's event; the raw offsets stay in the event's args.
    void activity(const ProfileExchangeActivity& activity, const detail::TimelineStep& step,
                  std::uint32_t tid) {
        const std::uint64_t length = step.cycles();
        const std::uint64_t begin = std::min<std::uint64_t>(activity.start_cycle, length);
        const std::uint64_t end = std::clamp<std::uint64_t>(activity.end_cycle, begin, length);
        event_start(to_string(activity.kind));
        member(",\"cat\":", std::string_view("exchange_activity"));
        placed(tid, step.start + begin, end - begin);
        member(",\"args\":{\"start_cycle\":", activity.start_cycle);
        member(",\"end_cycle\":", activity.end_cycle);
        out_.raw("}}");
    }

  private:
    void event_start(std::string_view name) {
        out_.raw(first_ ? "\n{\"name\":" : ",\n{\"name\":");
        first_ = false;
        out_.text(name, detail::InvalidText::Replace);
    }

    template <class Value>
    void member(std::string_view prefix, const Value& value) {
        out_.raw(prefix);
        if constexpr (std::is_convertible_v<const Value&, std::string_view>) {
            out_.text(value, detail::InvalidText::Replace);
        } else {
            out_.number(value);
        }
    }

    /// A complete event's phase, process, thread, start and duration.
    void placed(std::uint32_t tid, std::uint64_t start_cycle, std::uint64_t cycles) {
        member(",\"ph\":\"X\",\"pid\":", trace_pid);
        member(",\"tid\":", tid);
        out_.raw(",\"ts\":");
        const std::uint64_t since = start_cycle - origin_;
        if (clock_hz_ == 0) {
            out_.number(trace_start + since);
        } else {
            out_.number(static_cast<double>(trace_start) + detail::cycles_to_us(since, clock_hz_));
        }
        out_.raw(",\"dur\":");
        duration(cycles);
    }

    // Step lengths repeat (the steps of one operation take the same cycles), and the shortest text
    // of a time costs far more to find than to copy: the text of the last length seen is kept in
    // each of a few dozen slots.
    void duration(std::uint64_t cycles) {
        if (clock_hz_ == 0) {
            out_.number(cycles);
            return;
        }
        KnownDuration& known = durations_[cycles % durations_.size()];
        if (known.size == 0 || known.cycles != cycles) {
            known.cycles = cycles;
            known.size =
                detail::JsonOutput::format(detail::cycles_to_us(cycles, clock_hz_), known.text.data());
        }
        out_.raw(std::string_view(known.text.data(), known.size));
    }

    /// The step's annotations as one object; a name given more than once maps to all its values,
    /// which the JSON library gathers.
    void metadata_object(const std::vector<ProfileMetadata>& metadata) {
        for (auto entry = metadata.begin(); entry != metadata.end(); ++entry) {
            if (std::any_of(metadata.begin(), entry,
                            [&](const ProfileMetadata& earlier) { return earlier.name == entry->name; })) {
                out_.raw(dump(gathered(metadata)));
                return;
            }
        }
        out_.raw('{');
        for (const ProfileMetadata& entry : metadata) {
            if (&entry != metadata.data()) {
                out_.raw(',');
            }
            out_.text(entry.name, detail::InvalidText::Replace);
            member(":", entry.value);
        }
        out_.raw('}');
    }

    static Json gathered(const std::vector<ProfileMetadata>& metadata) {
        Json object = Json::object();
        for (const ProfileMetadata& entry : metadata) {
            if (!object.contains(entry.name)) {
                object[entry.name] = entry.value;
            } else if (object[entry.name].is_array()) {
                object[entry.name].push_back(entry.value);
            } else {
                object[entry.name] = Json::array({object[entry.name], entry.value});
            }
        }
        return object;
    }

    struct KnownDuration {
        std::uint64_t cycles = 0;
        std::size_t size = 0; // 0 while the slot is empty
        std::array<char, detail::JsonOutput::double_bytes> text{};
    };

    detail::JsonOutput out_;
    std::array<KnownDuration, 64> durations_{};
    std::uint64_t clock_hz_;
    std::uint64_t origin_;
    bool first_ = true;
};

Json header_fields(const detail::Timeline& timeline) {
    const bool timed = timeline.clock_hz != 0;
    Json other{{"clock_hz", timeline.clock_hz},
               {"time_unit", timed ? "microseconds" : "cycles"},
               {"cycle_origin", timeline.origin},
               {"origin_ts", trace_start}};
    if (!timed) {
        other["note"] = "clock frequency unknown: timestamps and durations are cycles, not microseconds";
    }
    // Viewers accept only "ms" and "ns"; nanoseconds suit steps of a few thousand cycles at GHz
    // clocks, and with cycles as the unit the default keeps the viewer's numbers equal to cycles.
    return Json{{"displayTimeUnit", timed ? "ns" : "ms"}, {"otherData", std::move(other)}};
}

} // namespace

void write_chrome_trace(std::ostream& out, const ProfileReport& report, const ReportViewOptions& options) {
    const detail::Timeline timeline =
        detail::build_timeline(report, options.tiles ? &*options.tiles : nullptr);
    TraceWriter trace(out, timeline.clock_hz, timeline.origin);
    trace.open(header_fields(timeline));
    const std::string_view process =
        timeline.clock_hz != 0 ? "profile report" : "profile report (clock unknown, times in cycles)";
    trace.metadata("process_name", 0, "name", process);
    for (std::size_t position = 0; position < timeline.tiles.size(); ++position) {
        const detail::TileTimeline& tile = timeline.tiles[position];
        const std::uint32_t tid = tile.physical_tile;
        trace.metadata("thread_name", tid, "name", "tile " + std::to_string(tid));
        trace.metadata("thread_sort_index", tid, "sort_index", position);
        for (const detail::TimelineStep& step : tile.steps) {
            trace.step(step, tid);
            for (const ProfileExchangeActivity& activity : step.sample->step.exchange_activities) {
                trace.activity(activity, step, tid);
            }
        }
    }
    trace.close();
}

std::string render_chrome_trace(const ProfileReport& report, const ReportViewOptions& options) {
    std::ostringstream out;
    write_chrome_trace(out, report, options);
    return std::move(out).str();
}

std::string render_chrome_trace(const ProfileReport& report) {
    return render_chrome_trace(report, ReportViewOptions{});
}

} // namespace tarn_package
