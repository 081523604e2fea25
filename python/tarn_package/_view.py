"""The package view: a package read in place from a file (mapped) or any buffer, checked exactly
as `Application.read` checks it, without copying its segments' bytes.

    view = tarn_package.PackageView.open("model.package")   # or bytes, bytearray, mmap, ...
    for tile in view.tiles:
        for segment in tile.segments:
            device.write(tile.physical_tile, segment.address, segment.data)  # a memoryview

`segment.data` is a read-only memoryview that shares the package's memory; the view keeps its
source (the exported buffer, or the file's mapping) alive for as long as it or any such
memoryview lives. A writable buffer is parsed with the GIL held, so that no Python thread writes
it meanwhile; everything else runs without the GIL. If the bytes change after `open` the view
stays sound (it never reads outside them) but may then return other data than what was checked.
"""

from __future__ import annotations

from typing import Any

from . import _tarn_package


class SegmentView:
    """One segment of a viewed package; `data` is a read-only memoryview of its bytes."""

    __slots__ = ("_native",)

    def __init__(self, native: Any) -> None:
        self._native = native

    @property
    def address(self) -> int:
        return self._native.address

    @property
    def memory_size(self) -> int:
        return self._native.memory_size

    @property
    def flags(self) -> int:
        return self._native.flags

    @property
    def data(self) -> memoryview:
        return self._native.data


class TileView:
    """One tile of a viewed package."""

    __slots__ = ("_native",)

    def __init__(self, native: Any) -> None:
        self._native = native

    @property
    def physical_tile(self) -> int:
        return self._native.physical_tile

    @property
    def entry_point(self) -> int:
        return self._native.entry_point

    @property
    def command_address(self) -> int:
        return self._native.command_address

    @property
    def diagnostic_address(self) -> int:
        return self._native.diagnostic_address

    @property
    def segments(self) -> list[SegmentView]:
        return [SegmentView(segment) for segment in self._native.segments]


class PackageView:
    """A package read in place; see the module's documentation."""

    __slots__ = ("_native",)

    def __init__(self, native: Any) -> None:
        self._native = native

    @staticmethod
    def open(source: Any) -> PackageView:
        """Opens the package at the start of `source`: a path (mapped) or any bytes-like object
        (bytes, bytearray, memoryview, mmap, ...), read in place. Raises what
        `Application.read` raises for the same bytes."""
        return PackageView(_tarn_package.NativePackageView.open(source))

    @property
    def tiles(self) -> list[TileView]:
        return [TileView(tile) for tile in self._native.tiles]

    @property
    def compiler_version(self) -> str:
        return self._native.compiler_version

    @property
    def inputs(self) -> list[Any]:
        return self._native.inputs

    @property
    def outputs(self) -> list[Any]:
        return self._native.outputs

    @property
    def weights(self) -> list[Any]:
        return self._native.weights

    @property
    def message_size(self) -> int:
        """The message's length in bytes; bytes after it were ignored."""
        return self._native.message_size

    def tile_image(self, physical_tile: int) -> bytes:
        """The image of the first tile numbered `physical_tile`, as `Application.tile_image`."""
        return self._native.tile_image(physical_tile)

    def tile_image_size(self, physical_tile: int) -> int:
        return self._native.tile_image_size(physical_tile)

    def tile_image_into(self, physical_tile: int, out: Any) -> None:
        """Lays the image into `out`, a writable buffer of exactly `tile_image_size` bytes (a
        bytearray, an mmap, a numpy array), without allocating."""
        self._native.tile_image_into(physical_tile, out)

    def to_application(self) -> Any:
        """The records, equal to what `Application.read` returns for the same bytes."""
        return self._native.to_application()

    def profile_report(self, output: Any, clock_hz: int) -> Any:
        return self._native.profile_report(output, clock_hz)


__all__ = ["PackageView", "TileView", "SegmentView"]
