// An ELF file read from disk: the file's bytes, then the reader.
#include <tarn_package/elf.hpp>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include "out_of_memory.hpp"

namespace tarn_package {
namespace {

// Reads `errno` when called, so it must come right after the failing stream operation.
PackageError io_error(const std::string& what) {
    return PackageError::Io{std::error_code(errno, std::generic_category()), what};
}

} // namespace

Result<TileImage> tile_from_elf_file(const std::filesystem::path& path) {
    return detail::memory_barrier([&]() -> Result<TileImage> {
        // Cleared first so that a failure which sets no `errno` is not reported with an earlier
        // call's error.
        errno = 0;
        std::ifstream file(path, std::ios::binary);
        if (!file) {
            return std::unexpected(io_error("cannot open " + path.string()));
        }
        const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(file), {}};
        // Reaching the end of the file is the normal stop; only `badbit` marks a failed read.
        if (file.bad()) {
            return std::unexpected(io_error("cannot read " + path.string()));
        }
        return tile_from_elf(bytes, path.string());
    });
}

} // namespace tarn_package
