"""The library's operations from Python: reading and writing packages and reports from every
kind of source, tile images, profile decoding and the helpers."""

from __future__ import annotations

import array
import io
import os
import threading
from pathlib import Path

import pytest

import tarn_package as tp
from conftest import RUN_OUTPUT, minimal_application, populated_application


def test_the_populated_package_round_trips(app):
    data = app.write()
    assert type(data) is bytes
    assert tp.Application.read(data) == app
    assert app.write() == data  # the same package always gives the same bytes


@pytest.mark.parametrize("wrap", [
    bytes, bytearray, memoryview, lambda d: array.array("B", d),
    lambda d: memoryview(b"\x00" + d)[1:],  # not 8-byte aligned
    lambda d: memoryview(d + b"trailing bytes are ignored"),
], ids=["bytes", "bytearray", "memoryview", "array", "unaligned", "trailing"])
def test_read_takes_any_buffer(app, wrap):
    assert tp.Application.read(wrap(app.write())) == app


def test_read_refuses_what_is_neither_buffer_nor_file():
    for source in (42, None, [1, 2], memoryview(b"\x00" * 16)[::2]):
        with pytest.raises(TypeError, match="expected a bytes-like object or a binary file"):
            tp.Application.read(source)


@pytest.mark.parametrize("as_path", [str, Path], ids=["str", "PathLike"])
def test_paths_are_read_and_written(app, report, tmp_path, as_path):
    package, profile = tmp_path / "app.package", tmp_path / "run.report"
    assert app.write(as_path(package)) is None
    assert report.write(as_path(profile)) is None
    assert tp.Application.read(as_path(package)) == app
    assert tp.ProfileReport.read(as_path(profile)) == report
    assert package.read_bytes() == app.write()


def test_writing_a_path_replaces_it_whole_and_keeps_links(app, tmp_path):
    target, link = tmp_path / "target.package", tmp_path / "link.package"
    target.write_bytes(b"old")
    link.symlink_to(target.name)
    app.write(link)
    assert link.is_symlink() and target.read_bytes() == app.write()
    # A package that cannot be written leaves the old file and no temporary file behind.
    with pytest.raises(tp.InvalidError):
        tp.Application().write(target)
    assert target.read_bytes() == app.write()
    assert sorted(p.name for p in tmp_path.iterdir()) == ["link.package", "target.package"]


def test_path_failures_are_os_errors_naming_the_path(app, tmp_path):
    missing = tmp_path / "missing.package"
    with pytest.raises(FileNotFoundError) as raised:
        tp.Application.read(missing)
    assert raised.value.filename == str(missing)
    with pytest.raises(IsADirectoryError):
        tp.Application.read(tmp_path)
    with pytest.raises(FileNotFoundError):
        app.write(tmp_path / "no such folder" / "app.package")


@pytest.mark.parametrize("mode, operation", [
    ("r", lambda app, file: tp.Application.read(file)),
    ("w", lambda app, file: app.write(file)),
], ids=["read", "write"])
def test_text_files_are_refused_with_a_hint(app, tmp_path, mode, operation):
    path = tmp_path / "app.package"
    app.write(path)
    with open(path, mode) as file, pytest.raises(TypeError, match=r"open it in binary mode \('[rw]b'\)"):
        operation(app, file)


def test_a_regular_file_is_left_after_the_message_it_held(app, tmp_path):
    path = tmp_path / "two.package"
    path.write_bytes(b"head" + app.write() + b"tail")
    with open(path, "rb") as file:
        assert file.read(4) == b"head"
        assert tp.Application.read(file) == app
        assert file.read() == b"tail"
    with open(path, "rb", buffering=0) as file:
        file.seek(4)
        assert tp.Application.read(file) == app
        assert file.read() == b"tail"


class _BrokenReader(io.RawIOBase):
    def __init__(self, returns):
        self.returns = returns

    def readable(self):
        return True

    def readinto(self, buffer):
        return self.returns


@pytest.mark.parametrize("returns, error, message", [
    (-5, OSError, "readinto() of the file returned -5 for a buffer of 8 bytes"),
    (9, OSError, "readinto() of the file returned 9 for a buffer of 8 bytes"),
    ("8", TypeError, "readinto() of the file returned 'str', not a number of bytes"),
], ids=["negative", "more than room", "not a number"])
def test_a_broken_readinto_is_named(returns, error, message):
    with pytest.raises(error) as raised:
        tp.Application.read(_BrokenReader(returns))
    assert str(raised.value) == message


def test_wrong_arguments_give_one_short_line(app):
    app.tiles.extend(tp.TileImage(physical_tile=n) for n in range(1, 2000))
    calls = [
        (lambda: app.tile_image("3"), "physical_tile: expected an unsigned 32-bit integer, got 'str'"),
        (lambda: app.profile_report(b"", clock_hz=None), "clock_hz: expected an unsigned 64-bit integer, got 'NoneType'"),
        (lambda: app.to_json(data=3), "data: expected a str, got 'int'"),
        (lambda: app.write(42), "expected a path or a binary file, got 'int'"),
        (lambda: tp.binding_size(app), "Binding: expected Binding, got 'Application'"),
    ]
    for call, message in calls:
        with pytest.raises(TypeError) as raised:
            call()
        assert str(raised.value) == message


def test_files_are_written_and_read_one_message_at_a_time(app, report, tmp_path):
    path = tmp_path / "two.package"
    with open(path, "wb") as file:
        assert app.write(file) is None
        assert report.write(file) is None
    with open(path, "rb") as file:
        assert tp.Application.read(file) == app
        # Exactly the package's bytes were consumed: the report follows.
        assert tp.ProfileReport.read(file) == report
        assert file.read() == b""


def test_a_file_with_only_read_is_read_too(app):
    class ReadOnly:
        def __init__(self, data: bytes):
            self._stream = io.BytesIO(data)

        def read(self, size: int = -1) -> bytes:
            return self._stream.read(size)

    assert tp.Application.read(ReadOnly(app.write())) == app


def test_what_a_file_raises_reaches_the_caller(app):
    class Failing(io.RawIOBase):
        def readable(self):
            return True

        def readinto(self, buffer):
            raise OSError(5, "device gone")

        def writable(self):
            return True

        def write(self, data):
            raise OSError(28, "disk full")

    with pytest.raises(OSError, match="device gone"):
        tp.Application.read(Failing())
    with pytest.raises(OSError, match="disk full"):
        app.write(Failing())


def test_a_short_file_is_a_capnp_error(app):
    with pytest.raises(tp.CapnpError, match="premature"):
        tp.Application.read(io.BytesIO(app.write()[:-8]))


def test_a_raw_file_that_takes_bytes_piecemeal_gets_them_all(app):
    class Trickle(io.RawIOBase):
        def __init__(self):
            self.received = bytearray()

        def writable(self):
            return True

        def write(self, data):
            self.received += bytes(data[:7])
            return min(7, len(data))

    sink = Trickle()
    app.write(sink)
    assert bytes(sink.received) == app.write()


def test_write_validates_first(app):
    app.tiles = []
    with pytest.raises(tp.InvalidError, match="application has no tiles"):
        app.write()
    sink = io.BytesIO()
    with pytest.raises(tp.InvalidError):
        app.write(sink)
    assert sink.getvalue() == b""


def test_tile_image_lays_out_the_segments():
    app = minimal_application()
    assert app.tile_image(0) == bytes([1, 2, 3, 4, 0, 0, 0, 0])
    app.tiles.append(tp.TileImage(physical_tile=7, segments=[
        tp.Segment(address=0x4C010, memory_size=4, data=b"\xaa"), tp.Segment(address=0x4C000, memory_size=2, data=b"\xbb")]))
    assert app.tile_image(7) == b"\xbb\x00" + bytes(14) + b"\xaa\x00\x00\x00"
    with pytest.raises(tp.InvalidError) as raised:
        app.tile_image(5)
    assert raised.value.message == "unknown tile 5"


def test_tile_image_looks_only_at_the_tiles():
    app = minimal_application()
    app.debug_symbols.append(tp.DebugSymbol(name="", address=0))  # not a valid package, yet its tiles are
    with pytest.raises(tp.InvalidError):
        app.validate()
    assert app.tile_image(0) == bytes([1, 2, 3, 4, 0, 0, 0, 0])


def test_profile_report_decodes_a_run(app, report):
    assert report.clock_hz == 1_500_000_000
    [tile] = report.tiles
    [sample] = tile.samples
    assert (tile.physical_tile, sample.start_cycle, sample.end_cycle) == (0, 1000, 1240)
    assert sample.step == app.profile_tiles[0].steps[0]
    assert tp.ProfileReport.read(report.write()) == report
    assert app.profile_report(bytearray(RUN_OUTPUT), 0) == tp.ProfileReport(clock_hz=0, tiles=report.tiles)
    with pytest.raises(tp.InvalidError):
        app.profile_report(RUN_OUTPUT[:4], 1)


def test_binding_size_and_batch_ends():
    binding = tp.Binding(name="b", slices=[
        tp.RegionSlice(file_offset=0x10, size=4), tp.RegionSlice(file_offset=0, size=8)])
    assert tp.binding_size(binding) == 0x14
    assert tp.binding_size(tp.Binding()) == 0
    call = tp.HostCall(name="call")
    tp.validate_host_batch_ends(call, "input", [1, 3], 3)
    with pytest.raises(tp.InvalidError) as raised:
        tp.validate_host_batch_ends(call, "input", [3, 1], 3)
    assert raised.value.message.startswith("host call call")
    with pytest.raises(OverflowError, match=r"^ends\[0\]: "):
        tp.validate_host_batch_ends(call, "input", [-1], 3)


def test_header_constants():
    assert (tp.package_schema_version, tp.package_target) == (5, "tarn21")
    assert (tp.tile_memory_base, tp.tile_memory_size, tp.any_tile) == (0x4C000, 0x9C000, 0xFFFFFFFF)
    assert tp.cycle_profile_binding_name == "profile.cycles"


def test_read_results_share_nothing_with_their_source(app):
    data = bytearray(app.write())
    read = tp.Application.read(data)
    data[:] = bytes(len(data))
    assert read == populated_application()


def test_paths_that_cannot_be_mapped_are_read(app, tmp_path):
    empty = tmp_path / "empty.package"
    empty.write_bytes(b"")
    with pytest.raises(tp.CapnpError):
        tp.Application.read(empty)
    fifo = tmp_path / "fifo.package"
    os.mkfifo(fifo)
    writer = threading.Thread(target=fifo.write_bytes, args=(app.write(),))
    writer.start()
    assert tp.Application.read(fifo) == app
    writer.join()
