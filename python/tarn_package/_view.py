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

from . import _tarn_package

PackageView = _tarn_package.PackageView
TileView = _tarn_package.TileView
SegmentView = _tarn_package.SegmentView

__all__ = ["PackageView", "TileView", "SegmentView"]
