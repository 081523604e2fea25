"""The Python module against the library: reading a package of 256 MiB of segment data from
bytes, and the cost of turning many small records into Python objects.

Run with the module importable, e.g.:
    PYTHONPATH=build/release/python python3 bench/python/bench.py

Each figure is the best of several runs. "C++" is the library's own read of the same bytes,
timed inside the extension without the GIL; "Python" is tarn_package.Application.read, which
adds building the Python records (segment data stays in the library's buffers until a
segment's `data` is first used).
"""

from __future__ import annotations

import argparse
import time

import tarn_package as tp
from tarn_package import _tarn_package


def large_segments_package(tiles: int) -> tp.Application:
    """`tiles` tiles whose one segment fills the tile memory window."""
    window = tp.tile_memory_size
    return tp.Application(tiles=[
        tp.TileImage(physical_tile=n, entry_point=tp.tile_memory_base, segments=[
            tp.Segment(address=tp.tile_memory_base, memory_size=window, data=bytes([n % 256]) * window)])
        for n in range(tiles)])


def small_records_package(count: int) -> tp.Application:
    """One tile, then `count` debug symbols and `count` entry points."""
    app = large_segments_package(1)
    app.tiles[0].segments[0] = tp.Segment(address=tp.tile_memory_base, memory_size=16, data=b"\x01\x02\x03\x04")
    app.debug_symbols = [tp.DebugSymbol(name=f"symbol.{i}", address=tp.tile_memory_base + i) for i in range(count)]
    app.entry_points = [tp.EntryPoint(name=f"entry.{i}", command=i) for i in range(count)]
    return app


def best(repeat: int, run) -> float:
    """The shortest of `repeat` runs; the result is freed after the clock stops, as the C++
    timing frees its package after its clock stops."""
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        result = run()
        times.append(time.perf_counter() - start)
        del result
    return min(times)


def read_both(data: bytes, repeat: int) -> tuple[float, float]:
    """The best Python and C++ reads of `data`, taken in turn so that both meet the same state
    of the allocator and of a busy machine."""
    python, native = [], []
    for _ in range(repeat):
        native.append(_tarn_package.time_native_read(data, 1))
        python.append(best(1, lambda: tp.Application.read(data)))
    return min(python), min(native)


def row(name: str, python: float, native: float | None, note: str = "") -> None:
    ratio = f"{python / native:6.2f}x" if native else "       "
    native_text = f"{native * 1e3:9.1f}" if native else "         "
    print(f"{name:<44} {python * 1e3:9.1f} {native_text} {ratio}  {note}")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--tiles", type=int, default=420, help="tiles of the large package (420: 256 MiB)")
    parser.add_argument("--records", type=int, default=50_000, help="symbols and entry points of the small one")
    args = parser.parse_args()

    print(f"{'case':<44} {'Python ms':>9} {'C++ ms':>9} {'ratio':>7}")
    large = large_segments_package(args.tiles)
    data = large.write()
    mib = len(data) / (1 << 20)
    del large
    python, native = read_both(data, args.repeat)
    row(f"read {mib:.0f} MiB package from bytes", python, native)
    read = tp.Application.read(data)
    row(f"  then take every segment's data as bytes", best(1, lambda: [s.data for t in read.tiles for s in t.segments]), None,
        "one copy, on first use")
    del read
    read = tp.Application.read(data)
    row(f"validate {mib:.0f} MiB package", best(args.repeat, read.validate), None,
        "copies the segment data into C++ records first")
    row(f"write {mib:.0f} MiB package", best(args.repeat, read.write), None)
    del read

    small = small_records_package(args.records)
    small_data = small.write()
    python, native = read_both(small_data, args.repeat)
    records = 2 * args.records + 2
    row(f"read {records} small records", python, native,
        f"{(python - native) / records * 1e9:.0f} ns per record to build Python objects")
    row(f"write {records} small records", best(args.repeat, small.write), None)


if __name__ == "__main__":
    main()
