"""Typical use with every type spelled out: `mypy --strict` must accept it as it stands (the stub
test checks it), and it runs as a test too."""

from __future__ import annotations

import io
from pathlib import Path

import tarn_package as tp


def build() -> tp.Application:
    segment = tp.Segment(address=0x4C000, memory_size=8, data=bytearray(b"\x01\x02"), flags=0)
    return tp.Application(tiles=[tp.TileImage(physical_tile=0, entry_point=0x4C000, segments=[segment])])


def round_trip(folder: Path) -> tp.ProfileReport:
    app = build()
    data: bytes = app.write()
    app.write(folder / "typed.package")
    with open(folder / "typed.package", "rb") as file:
        assert tp.Application.read(file) == tp.Application.read(data) == tp.Application.read(str(folder / "typed.package"))
    buffer = io.BytesIO()
    nothing: None = app.write(buffer)
    assert nothing is None and buffer.getvalue() == data
    json_text: str = app.to_json(data="hex")
    assert tp.Application.from_json(json_text, "hex") == app
    report = tp.ProfileReport(clock_hz=1, tiles=[tp.TileProfile(physical_tile=0, samples=[
        tp.CycleSample(step=tp.ProfileStep(kind=tp.ProfileStepKind.Idle), start_cycle=1, end_cycle=3)])])
    table: str = report.table(by="kind", top=3, tiles=[0])
    csv: str = report.csv(by="operation", tiles="0")
    assert table and csv and report.svg(tiles="0-3") and report.chrome_trace()
    return tp.ProfileReport.read(report.write())


def test_typed_example(tmp_path: Path) -> None:
    assert round_trip(tmp_path).tiles[0].samples[0].end_cycle == 3
