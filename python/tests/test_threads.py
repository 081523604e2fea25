"""The GIL is released while the library works."""

from __future__ import annotations

import threading

import tarn_package as tp


def _large_package() -> tp.Application:
    window = tp.tile_memory_size
    return tp.Application(tiles=[
        tp.TileImage(physical_tile=n, entry_point=tp.tile_memory_base, segments=[
            tp.Segment(address=tp.tile_memory_base, memory_size=window, data=bytes([n]) * window)])
        for n in range(24)])


def test_two_threads_read_at_once_while_python_runs():
    data = _large_package().write()
    results = [None, None]
    start = threading.Barrier(3)

    def read(slot):
        start.wait()
        for _ in range(3):
            results[slot] = tp.Application.read(data)

    threads = [threading.Thread(target=read, args=(i,)) for i in range(2)]
    for thread in threads:
        thread.start()
    start.wait()
    # The main thread keeps running Python while both reads are in the library.
    ticks = 0
    while any(t.is_alive() for t in threads):
        ticks += 1
    for thread in threads:
        thread.join()
    assert results[0] == results[1] and len(results[0].tiles) == 24
    assert ticks > 1000
