// Writes the seed corpus of every fuzz target under the directory named by the first argument,
// one subdirectory per target, and the dictionary of the JSON target beside them: the sample
// package, plain and with a profiling run, the test fixtures, and a few packages from a small
// seeded generator with a profiling run of each.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <tarn_package/elf.hpp>
#include <tarn_package/fields.hpp>
#include <tarn_package/json.hpp>
#include <tarn_package/profile_decoding.hpp>

#include "fixtures.hpp"
#include "little_endian.hpp"
#include "sample_package.hpp"

namespace {

using namespace tarn_package;
namespace fs = std::filesystem;

constexpr std::uint32_t window_start = 0x4c000;
constexpr int generated_packages = 8;

/// A number below `bound`.
std::uint32_t draw(std::mt19937& random, std::uint32_t bound) {
    return static_cast<std::uint32_t>(random() % bound);
}

/// Any 32-bit number.
std::uint32_t draw(std::mt19937& random) {
    return static_cast<std::uint32_t>(random());
}

/// One run of a package: the package and the bytes a profiling run leaves in its outputs.
struct ProfiledPackage {
    Application app;
    std::vector<std::uint8_t> run_output;
};

ProfileStep generated_step(std::mt19937& random, std::uint32_t index) {
    ProfileStep step{.local_index = index,
                     .phase = draw(random, 8),
                     .epoch = draw(random, 4),
                     .operation = "op." + std::to_string(index),
                     .kind = static_cast<ProfileStepKind>(draw(random, 4)),
                     .kernel = index % 2 == 0 ? "kernel" : "gemm \u00b5",
                     .metadata = {},
                     .exchange_activities = {},
                     .exchange_event_cycles = draw(random)};
    if (step.kind == ProfileStepKind::Exchange) {
        step.exchange_activities.push_back(ProfileExchangeActivity{
            .kind = ProfileExchangeActivityKind::Send, .start_cycle = 2, .end_cycle = 6});
        step.metadata.push_back(ProfileMetadata{.name = "reason", .value = "exchange"});
    }
    return step;
}

// A tile of one to three segments, laid out upwards from the window's start with gaps, and a
// plan of zero to four steps for it.
void add_tile(Application& app, std::mt19937& random, std::uint32_t physical_tile) {
    TileImage tile{.physical_tile = physical_tile,
                   .entry_point = window_start,
                   .command_address = 0,
                   .diagnostic_address = 0,
                   .segments = {}};
    std::uint32_t address = window_start + 0x10 * draw(random, 4);
    for (std::uint32_t s = 0, count = 1 + draw(random, 3); s < count; ++s) {
        const std::uint32_t memory_size = draw(random, 3) == 0 ? 0 : 1 + draw(random, 0x40);
        Segment segment{.address = address, .memory_size = memory_size, .data = {}, .flags = s};
        segment.data.resize(draw(random, memory_size + 1));
        for (auto& byte : segment.data) {
            byte = static_cast<std::uint8_t>(draw(random));
        }
        tile.segments.push_back(std::move(segment));
        address += memory_size + 0x10 * draw(random, 3);
    }
    app.tiles.push_back(std::move(tile));
    TileProfilePlan plan{.physical_tile = physical_tile, .steps = {}};
    for (std::uint32_t i = 0, steps = draw(random, 5); i < steps; ++i) {
        plan.steps.push_back(generated_step(random, i));
    }
    app.profile_tiles.push_back(std::move(plan));
}

// Outputs: an optional "prefix" binding, then the cycle profile binding with one slice per
// plan, placed back to back; the run output fills the profile slices with rising readings.
void add_profile_outputs(ProfiledPackage& run, std::mt19937& random) {
    Application& app = run.app;
    const std::uint64_t prefix = 4 * draw(random, 9);
    if (prefix != 0) {
        app.outputs.push_back(Binding{.name = "prefix",
                                      .dtype = "u8",
                                      .shape = {static_cast<std::uint32_t>(prefix)},
                                      .slices = {RegionSlice{.tile = app.tiles.front().physical_tile,
                                                             .tile_address = window_start,
                                                             .file_offset = 0,
                                                             .size = prefix}}});
    }
    Binding cycles{
        .name = std::string(cycle_profile_binding_name), .dtype = "u32", .shape = {}, .slices = {}};
    std::uint64_t offset = 0;
    for (const auto& plan : app.profile_tiles) {
        const std::uint64_t size = 4 * (plan.steps.size() + 1);
        cycles.slices.push_back(RegionSlice{
            .tile = plan.physical_tile, .tile_address = 0x4c800, .file_offset = offset, .size = size});
        offset += size;
    }
    app.outputs.push_back(std::move(cycles));
    run.run_output.assign(prefix + offset, 0xa5);
    std::uint32_t cycle = draw(random);
    for (std::uint64_t at = prefix; at < run.run_output.size(); at += 4) {
        detail::store_le32(run.run_output.data() + at, cycle);
        cycle += 1 + draw(random, 10000);
    }
}

ProfiledPackage generated_package(std::mt19937& random) {
    ProfiledPackage run;
    run.app.compiler_version = "seed " + std::to_string(draw(random, 100));
    // Tile numbers rise with gaps, so that they stay distinct.
    for (std::uint32_t t = 0, tiles = 1 + draw(random, 3), physical = 0; t < tiles; ++t) {
        physical += draw(random, 5);
        add_tile(run.app, random, physical++);
    }
    add_profile_outputs(run, random);
    return run;
}

std::vector<ProfiledPackage> seed_packages() {
    const Application profiled_sample = sample::profiled_sample_application();
    std::vector<ProfiledPackage> runs{{testing::minimal_application(), {}},
                                      {sample::sample_application(), {}},
                                      {profiled_sample, sample::sample_run_output(profiled_sample)},
                                      {testing::every_record_application(), {}}};
    std::mt19937 random(20260101);
    for (int i = 0; i < generated_packages; ++i) {
        runs.push_back(generated_package(random));
    }
    return runs;
}

// Every record's and enumerant's name, quoted as the JSON form writes them.
void collect_names(std::set<std::string>& names) {
    const auto add_fields = [&]<class Record>(std::type_identity<Record>) {
        for_each_field<Record>([&](const auto& field) { names.insert(std::string(field.name)); });
    };
    add_fields(std::type_identity<Application>{});
    add_fields(std::type_identity<TileImage>{});
    add_fields(std::type_identity<Segment>{});
    add_fields(std::type_identity<Binding>{});
    add_fields(std::type_identity<RegionSlice>{});
    add_fields(std::type_identity<HostExchange>{});
    add_fields(std::type_identity<HostPage>{});
    add_fields(std::type_identity<HostCall>{});
    add_fields(std::type_identity<HostSlice>{});
    add_fields(std::type_identity<EntryPoint>{});
    add_fields(std::type_identity<DeviceConfigWrite>{});
    add_fields(std::type_identity<DebugSymbol>{});
    add_fields(std::type_identity<DebugRegion>{});
    add_fields(std::type_identity<TileProfilePlan>{});
    add_fields(std::type_identity<ProfileStep>{});
    add_fields(std::type_identity<ProfileMetadata>{});
    add_fields(std::type_identity<ProfileExchangeActivity>{});
    for (const auto& enumerant : EnumerantTable<ProfileStepKind>::enumerants) {
        names.insert(std::string(enumerant.name));
    }
    for (const auto& enumerant : EnumerantTable<ProfileExchangeActivityKind>::enumerants) {
        names.insert(std::string(enumerant.name));
    }
    names.insert(std::string(cycle_profile_binding_name));
}

bool save(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(file);
}

bool save_text(const fs::path& path, const std::string& text) {
    return save(path, std::vector<std::uint8_t>(text.begin(), text.end()));
}

bool save_dictionary(const fs::path& path) {
    std::set<std::string> names;
    collect_names(names);
    std::string text;
    for (const auto& name : names) {
        text += "\"\\\"" + name + "\\\"\"\n";
    }
    return save_text(path, text);
}

// The seeds of one package: its message for the readers and the image target, its message
// followed by its run output for the profile target, its JSON text, the ELF file of its first
// tile, and the report of its run.
bool save_seeds(const fs::path& root, const std::string& name, const ProfiledPackage& run) {
    std::vector<std::uint8_t> message;
    if (!run.app.write(message)) {
        return false;
    }
    std::vector<std::uint8_t> profiled = message;
    profiled.insert(profiled.end(), run.run_output.begin(), run.run_output.end());
    const auto json = json_text(application_to_json(run.app));
    bool saved = json && save(root / "package" / name, message) &&
                 save(root / "tile_image" / name, message) && save(root / "profile" / name, profiled) &&
                 save(root / "view" / name, profiled) && save_text(root / "json" / name, *json);
    if (!run.app.tiles.empty()) {
        const auto elf = tile_elf(run.app, run.app.tiles[0].physical_tile);
        saved = saved && elf && save(root / "elf" / name, *elf);
    }
    if (const auto report = run.app.profile_report(run.run_output, 1'500'000'000); report) {
        std::vector<std::uint8_t> bytes;
        saved = saved && report->write(bytes) && save(root / "report" / name, bytes);
    }
    return saved;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIRECTORY\n", argv[0]);
        return 2;
    }
    const fs::path root = argv[1];
    for (const char* target : {"package", "report", "profile", "tile_image", "json", "view", "elf"}) {
        fs::create_directories(root / target);
    }
    bool saved = save_dictionary(root / "json.dict");
    const auto runs = seed_packages();
    for (std::size_t i = 0; i < runs.size(); ++i) {
        saved = saved && save_seeds(root, "seed" + std::to_string(i), runs[i]);
    }
    return saved ? 0 : 1;
}
