// Fixtures of the ELF tests: ELF files of any class and byte order written with libelf, tiles
// with segments of every kind, and the system's ELF tools run on files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <tarn_package/records.hpp>

namespace tarn_package::testing {

/// One program header of a fixture file; `bytes` are its p_filesz bytes, placed by libelf.
struct FixtureHeader {
    std::uint32_t type = 1; // PT_LOAD
    std::uint64_t address = 0;
    std::uint64_t memory_size = 0;
    std::vector<std::uint8_t> bytes;
    std::uint32_t flags = 0;
    /// When set, written as p_filesz in place of the length of `bytes`.
    std::optional<std::uint64_t> file_size;
    /// When set, written as p_offset in place of where libelf put `bytes`.
    std::optional<std::uint64_t> offset;
};

/// An ELF executable of class `elf_class` (1: 32-bit, 2: 64-bit) and byte order `data` (1: little,
/// 2: big endian) with these program headers, written by libelf.
std::vector<std::uint8_t> fixture_elf(int elf_class, int data, std::uint64_t entry,
                                      const std::vector<FixtureHeader>& headers, std::uint16_t type = 2);

/// A tile with segments of every kind: unsorted, of memory size 0, with data shorter than and as
/// long as the memory size, without data, and with flags of every bit.
TileImage tile_of_every_segment_kind();

/// A package of `count` tiles, each with a few segments of those kinds, and a debug map.
Application generated_application(std::uint32_t count);

/// What a command printed and how it ended.
struct CommandOutput {
    int status = -1;
    std::string out;
    std::string err;
};

/// Runs `command` through the shell, capturing its standard output and error.
CommandOutput run_command(const std::string& command);

/// A fresh empty folder under the system's temporary folder, removed with the object.
class ScratchFolder {
  public:
    ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    ~ScratchFolder();
    [[nodiscard]] const std::filesystem::path& path() const noexcept { return path_; }
    /// Writes `bytes` to `name` in the folder and returns its path.
    std::filesystem::path write(const std::string& name, const std::vector<std::uint8_t>& bytes) const;

  private:
    std::filesystem::path path_;
};

} // namespace tarn_package::testing
