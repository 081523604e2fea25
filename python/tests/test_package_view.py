"""The package view from Python: opened in place from paths, buffers and mappings, agreeing with
Application.read, sharing the package's memory, and keeping its source alive."""

from __future__ import annotations

import array
import gc
import mmap

import pytest

import tarn_package as tp
from conftest import RUN_OUTPUT


@pytest.fixture
def data(app) -> bytes:
    return app.write()


def _sources(data, path):
    return {
        "path": lambda: path,
        "str path": lambda: str(path),
        "bytes": lambda: data,
        "bytearray": lambda: bytearray(data),
        "memoryview": lambda: memoryview(data),
        "unaligned": lambda: memoryview(b"\x00" + data)[1:],
        "array": lambda: array.array("B", data),
    }


@pytest.mark.parametrize("kind", ["path", "str path", "bytes", "bytearray", "memoryview", "unaligned", "array"])
def test_open_takes_paths_and_any_buffer(app, data, tmp_path, kind):
    path = tmp_path / "view.package"
    path.write_bytes(data)
    view = tp.PackageView.open(_sources(data, path)[kind]())
    assert view.to_application() == app
    assert view.compiler_version == app.compiler_version
    assert view.outputs == app.outputs
    assert view.message_size == len(data)


def test_segments_share_the_packages_memory(app, tmp_path, data):
    path = tmp_path / "mapped.package"
    path.write_bytes(data)
    with open(path, "rb") as file, mmap.mmap(file.fileno(), 0, access=mmap.ACCESS_READ) as mapped:
        view = tp.PackageView.open(mapped)
        segment = view.tiles[0].segments[0]
        assert (segment.address, segment.memory_size, segment.flags) == (0x4C000, 8, 5)
        assert segment.data.readonly
        assert bytes(segment.data) == bytes([1, 2, 3, 4])
        with pytest.raises(BufferError):
            mapped.close()  # the view holds the mapping's buffer
        del view, segment
        gc.collect()


def test_a_source_dropped_early_stays_alive_in_the_view(data):
    source = bytearray(data)
    view = tp.PackageView.open(source)
    data_view = view.tiles[0].segments[0].data
    with pytest.raises(BufferError):
        source.extend(b"more")  # exported: cannot be resized under the view
    del source, view
    gc.collect()
    assert bytes(data_view) == bytes([1, 2, 3, 4])  # the memoryview keeps everything alive


def test_tile_images_into_caller_memory(app, data):
    view = tp.PackageView.open(data)
    size = view.tile_image_size(0)
    assert view.tile_image(0) == app.tile_image(0)
    for out in (bytearray(size), array.array("B", bytes(size))):
        view.tile_image_into(0, out)
        assert bytes(out) == app.tile_image(0)
    with pytest.raises(tp.InvalidError, match="the image of tile 0 has 8 bytes, but the buffer given for it has 3"):
        view.tile_image_into(0, bytearray(3))
    with pytest.raises(TypeError, match="writable"):
        view.tile_image_into(0, bytes(size))
    with pytest.raises(tp.InvalidError, match="unknown tile 5"):
        view.tile_image(5)


def test_profile_report_equals_the_records_one(app, data):
    view = tp.PackageView.open(data)
    assert view.profile_report(RUN_OUTPUT, 1000) == app.profile_report(RUN_OUTPUT, 1000)


@pytest.mark.parametrize("source,error", [
    (b"", tp.CapnpError),
    (b"\x00\x00\x00\x00\x01" + b"\x00" * 11, tp.InvalidError),  # a root without fields
])
def test_refuses_what_read_refuses(source, error):
    with pytest.raises(error) as from_view:
        tp.PackageView.open(source)
    with pytest.raises(error) as from_read:
        tp.Application.read(source)
    assert str(from_view.value) == str(from_read.value)


def test_refuses_what_is_neither_path_nor_buffer(tmp_path):
    with pytest.raises(TypeError, match="expected a path or a bytes-like object"):
        tp.PackageView.open(42)
    with pytest.raises(FileNotFoundError):
        tp.PackageView.open(tmp_path / "missing.package")
