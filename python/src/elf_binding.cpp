// Tile images to and from ELF executables, for TileImage.to_elf and TileImage.from_elf. The
// ELF library does the work without the GIL, on C++ copies of the records.
#include "elf_binding.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <pybind11/stl.h>

#include <tarn_package/elf.hpp>

#include "package_errors.hpp"
#include "python_io.hpp"
#include "record_classes.hpp"

namespace tarn_package::python {
namespace {

py::bytes tile_to_elf_bytes(py::handle tile, py::handle symbols, py::handle regions) {
    const auto image = record_from_python<TileImage>(tile);
    const auto symbol_list = value_from_python<std::vector<DebugSymbol>>(symbols, "debug_symbols");
    const auto region_list = value_from_python<std::vector<DebugRegion>>(regions, "debug_regions");
    std::optional<Result<std::vector<std::uint8_t>>> elf;
    {
        py::gil_scoped_release released;
        elf.emplace(tile_to_elf(image, symbol_list, region_list));
    }
    return to_bytes(value_or_raise(std::move(*elf)));
}

py::object tile_from_elf_bytes(py::handle source, const std::string& name, std::uint32_t physical_tile,
                               std::uint32_t command_address, std::uint32_t diagnostic_address) {
    const InputBuffer input(source);
    std::optional<Result<TileImage>> tile;
    {
        py::gil_scoped_release released;
        tile.emplace(tile_from_elf(input.bytes(), name));
    }
    TileImage image = value_or_raise(std::move(*tile));
    image.physical_tile = physical_tile;
    image.command_address = command_address;
    image.diagnostic_address = diagnostic_address;
    return result_to_python(std::move(image));
}

} // namespace

ElfTileReader elf_reader_in(const std::string& folder) {
    return [folder = std::filesystem::path(folder)](const std::string& path) {
        return tile_from_elf_file(folder / path);
    };
}

void bind_elf(py::module_& m) {
    m.def("tile_to_elf", &tile_to_elf_bytes, py::arg("tile"), py::arg("debug_symbols"),
          py::arg("debug_regions"));
    m.def("tile_from_elf", &tile_from_elf_bytes, py::arg("source"), py::arg("name"), py::arg("physical_tile"),
          py::arg("command_address"), py::arg("diagnostic_address"));
}

} // namespace tarn_package::python
