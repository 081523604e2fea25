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
import copy
import pickle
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


def profile_report_bytes(tiles: int, steps: int) -> bytes:
    """A report of `tiles` tiles of `steps` samples each, written (the benchmark's record-heavy
    shape: 1,472 tiles of 200 steps, 294,400 samples)."""
    kinds = list(tp.ProfileStepKind)
    one = tp.TileProfile(samples=[
        tp.CycleSample(step=tp.ProfileStep(local_index=i, phase=i % 7, epoch=i // 50, operation=f"operation.{i % 40}",
                                           kind=kinds[i % len(kinds)], kernel=f"kernel.{i % 12}"),
                       start_cycle=1000 * i, end_cycle=1000 * (i + 1))
        for i in range(steps)])
    report = tp.ProfileReport(clock_hz=1_500_000_000)
    for n in range(tiles):
        tile = copy.copy(one)
        tile.physical_tile = n
        report.tiles.append(tile)
    return report.write()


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
    parser.add_argument("--copy-tiles", type=int, default=200, help="tiles of the copied package (200: 124 MB)")
    parser.add_argument("--report-tiles", type=int, default=1472, help="tiles of the profile report")
    parser.add_argument("--report-steps", type=int, default=200, help="samples per tile of the profile report")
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

    medium = large_segments_package(args.copy_tiles)
    medium_data = medium.write()
    native_copy, native_write = _tarn_package.time_native_copy_write(medium_data, args.repeat)
    native_read = _tarn_package.time_native_read(medium_data, args.repeat)
    medium_mib = len(medium_data) / (1 << 20)
    row(f"copy.copy of a {medium_mib:.0f} MiB package", best(args.repeat, lambda: copy.copy(medium)), native_copy,
        "against the C++ copy")
    row(f"copy.deepcopy of a {medium_mib:.0f} MiB package", best(args.repeat, lambda: copy.deepcopy(medium)),
        native_copy, "against the C++ copy")
    row(f"pickle dumps + loads of a {medium_mib:.0f} MiB package",
        best(args.repeat, lambda: pickle.loads(pickle.dumps(medium))), native_write + native_read,
        "against the C++ write + read")
    del medium

    report_data = profile_report_bytes(args.report_tiles, args.report_steps)
    samples = args.report_tiles * args.report_steps
    report_read = best(args.repeat, lambda: tp.ProfileReport.read(report_data))
    report = tp.ProfileReport.read(report_data)
    row(f"ProfileReport.read of {samples} samples", report_read, None)
    frame = best(args.repeat, report.to_pandas)
    print(f"{'  then to_pandas()':<44} {frame * 1e3:9.1f} {'':9} {frame / report_read:6.2f}x  of the read")
    del report

    small = small_records_package(args.records)
    small_data = small.write()
    python, native = read_both(small_data, args.repeat)
    records = 2 * args.records + 2
    row(f"read {records} small records", python, native,
        f"{(python - native) / records * 1e9:.0f} ns per record to build Python objects")
    row(f"write {records} small records", best(args.repeat, small.write), None)


if __name__ == "__main__":
    main()
