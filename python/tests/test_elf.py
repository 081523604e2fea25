"""Tile images to and from ELF executables from Python: the same rules as the library's."""

from __future__ import annotations

import io
import shutil
import subprocess

import pytest

import tarn_package as tp
from conftest import populated_application


def every_kind_tile() -> tp.TileImage:
    return tp.TileImage(physical_tile=4, entry_point=0x4E010, command_address=0x4E100, diagnostic_address=0x60000,
                        segments=[
                            tp.Segment(address=0x4E000, memory_size=0x200, data=b"\x90\xc3", flags=5),
                            tp.Segment(address=0x4C000, memory_size=4, data=b"\x01\x02\x03\x04", flags=0xFFFFFFFF),
                            tp.Segment(address=0x50000, memory_size=0, data=b"", flags=0x80000000),
                            tp.Segment(address=0x51000, memory_size=0x1000, data=b"", flags=6),
                        ])


@pytest.mark.parametrize("tile", [every_kind_tile(), populated_application().tiles[0], tp.TileImage(physical_tile=9)],
                         ids=["every kind", "sample", "no segments"])
@pytest.mark.parametrize("wrap", [bytes, bytearray, memoryview, io.BytesIO], ids=["bytes", "bytearray", "memoryview", "file"])
def test_tiles_come_back_from_their_elf(tile, wrap):
    elf = tile.to_elf()
    assert type(elf) is bytes and elf[:4] == b"\x7fELF"
    back = tp.TileImage.from_elf(wrap(elf), physical_tile=tile.physical_tile, command_address=tile.command_address,
                                 diagnostic_address=tile.diagnostic_address)
    assert back == tile


@pytest.mark.skipif(shutil.which("readelf") is None, reason="needs readelf")
def test_the_debug_map_goes_into_the_symbol_table(tmp_path):
    app = populated_application()
    path = tmp_path / "tile.elf"
    path.write_bytes(app.tiles[0].to_elf(debug_symbols=app.debug_symbols, debug_regions=app.debug_regions))
    symbols = subprocess.run(["readelf", "-sW", str(path)], capture_output=True, text=True, check=True).stdout
    assert "kernel" in symbols and "linked executable" in symbols and "tile.command_address" in symbols


@pytest.mark.parametrize("source, message", [
    (b"", "<bytes>: not an ELF file"),
    (io.BytesIO(b"\x7fELF"), "<file>: truncated or damaged ELF header"),
])
def test_refusals_name_the_source(source, message):
    with pytest.raises(tp.InvalidError) as refused:
        tp.TileImage.from_elf(source, physical_tile=0, command_address=0, diagnostic_address=0)
    assert refused.value.message == message


def test_files_are_named_in_messages(tmp_path):
    path = tmp_path / "empty.elf"
    path.write_bytes(b"")
    with open(path, "rb") as file, pytest.raises(tp.InvalidError) as refused:
        tp.TileImage.from_elf(file, physical_tile=0, command_address=0, diagnostic_address=0)
    assert refused.value.message == f"{path}: not an ELF file"


def test_what_no_elf_file_can_hold_is_refused():
    tile = tp.TileImage(segments=[tp.Segment(address=0x4C000, memory_size=1, data=b"\x01\x02")])
    with pytest.raises(tp.InvalidError) as refused:
        tile.to_elf()
    assert refused.value.message == "segment 0: data of 2 bytes is longer than its memory size 1"
    with pytest.raises(TypeError):
        tp.TileImage.from_elf("text", physical_tile=0, command_address=0, diagnostic_address=0)


def test_json_tiles_name_elf_files_beside_a_folder(tmp_path, monkeypatch):
    app = populated_application()
    tile = app.tiles[0]
    (tmp_path / "tile-0.elf").write_bytes(tile.to_elf())
    text = app.to_json().replace(
        app.to_json()[app.to_json().index('"tiles"'):app.to_json().index('"inputs"')],
        '"tiles": [{"physical_tile": 0, "command_address": %d, "diagnostic_address": %d, "elf": "tile-0.elf"}],\n  '
        % (tile.command_address, tile.diagnostic_address))
    assert tp.Application.from_json(text, elf_folder=tmp_path) == app
    monkeypatch.chdir(tmp_path)
    assert tp.Application.from_json(text) == app
    with pytest.raises(tp.IoError):
        tp.Application.from_json(text, elf_folder=tmp_path / "elsewhere")
