"""The JSON form and the report views, equal to the tool's output."""

from __future__ import annotations

import json
import threading
import time

import pytest

import tarn_package as tp


@pytest.mark.parametrize("data", ["base64", "hex", "omit"])
def test_package_json_is_the_tools(app, tool, tmp_path, data):
    (tmp_path / "app.package").write_bytes(app.write())
    assert app.to_json(data) == tool("dump", "app.package", "--data", data)


def test_package_json_round_trips(app):
    assert tp.Application.from_json(app.to_json()) == app
    assert tp.Application.from_json(app.to_json("hex"), "hex") == app
    with pytest.raises(ValueError, match="data must be 'base64', 'hex' or 'omit'"):
        app.to_json("binary")


def test_package_json_reads_the_form_it_declares(app):
    assert tp.Application.from_json(app.to_json("hex")) == app
    with pytest.raises(tp.InvalidError) as raised:
        tp.Application.from_json(app.to_json("hex"), "base64")
    assert raised.value.message == 'data_form: the document declares "hex", but base64 was asked for'
    old = json.loads(app.to_json("hex"))
    del old["data_form"]
    assert tp.Application.from_json(json.dumps(old), "hex") == app


def test_json_functions_release_the_gil(app):
    """While another thread converts a large document, this one keeps running."""
    # One large segment: the work is the library's, and handing the result over is one copy.
    document = json.loads(app.to_json("hex"))
    document["tiles"][0]["segments"][0]["data"] = "a5" * (48 << 20)
    text = json.dumps(document)
    calls = [
        lambda: tp.Application.from_json(text),
        lambda: big.to_json("hex"),
    ]
    big = tp.Application.from_json(text)
    for call in calls:
        took = []

        def convert():
            start = time.perf_counter()
            call()
            took.append(time.perf_counter() - start)

        worker = threading.Thread(target=convert)
        worker.start()
        longest_pause, last = 0.0, time.perf_counter()
        while worker.is_alive():
            now = time.perf_counter()
            longest_pause, last = max(longest_pause, now - last), now
        worker.join()
        # Holding the GIL would stop this loop for the whole call.
        assert longest_pause < took[0] / 2, (longest_pause, took[0])


def test_package_json_errors_name_the_path(app):
    text = app.to_json().replace('"memory_size": 8', '"memory_size": -8')
    with pytest.raises(tp.InvalidError) as raised:
        tp.Application.from_json(text)
    assert raised.value.message == "tiles[0].segments[0].memory_size: expected an unsigned 32-bit integer, got -8"


@pytest.mark.parametrize("view, form", [
    (tp.ProfileReport.to_json, "json"),
    (tp.ProfileReport.table, "table"),
    (tp.ProfileReport.chrome_trace, "chrome-trace"),
    (tp.ProfileReport.svg, "svg"),
])
def test_report_forms_are_the_tools(report, tool, tmp_path, view, form):
    (tmp_path / "run.report").write_bytes(report.write())
    assert view(report) == tool("report", "run.report", "--format", form)


def test_report_json_round_trips(report):
    assert tp.ProfileReport.from_json(report.to_json()) == report


def _two_tile_report() -> tp.ProfileReport:
    """Tiles 0 and 1, each with a load and a gemm step (the gemm of tile 1 longer)."""
    def tile(number: int, gemm: int) -> tp.TileProfile:
        return tp.TileProfile(physical_tile=number, samples=[
            tp.CycleSample(step=tp.ProfileStep(operation="load", kernel="copy", kind=tp.ProfileStepKind.Exchange),
                           start_cycle=100, end_cycle=140),
            tp.CycleSample(step=tp.ProfileStep(local_index=1, operation="gemm", kernel="mm",
                                               kind=tp.ProfileStepKind.Compute),
                           start_cycle=140, end_cycle=140 + gemm)])
    return tp.ProfileReport(clock_hz=1_000_000_000, tiles=[tile(0, 200), tile(1, 900)])


@pytest.mark.parametrize("view, options, arguments", [
    ("table", {"by": "operation"}, ["--by", "operation"]),
    ("table", {"by": "tile", "top": 1}, ["--by", "tile", "--top", "1"]),
    ("table", {"top": 1, "tiles": "1"}, ["--top", "1", "--tiles", "1"]),
    ("table", {"tiles": [0, 1]}, ["--tiles", "0-1"]),
    ("csv", {}, []),
    ("csv", {"tiles": "1"}, ["--tiles", "1"]),
    ("csv", {"by": "kernel"}, ["--by", "kernel"]),
    ("csv", {"by": "kind", "tiles": range(1, 2)}, ["--by", "kind", "--tiles", "1"]),
    ("svg", {"tiles": "0"}, ["--tiles", "0"]),
    ("chrome_trace", {"tiles": (1,)}, ["--tiles", "1"]),
], ids=lambda value: str(value))
def test_view_options_are_the_tools(tool, tmp_path, view, options, arguments):
    report = _two_tile_report()
    (tmp_path / "run.report").write_bytes(report.write())
    form = view.replace("_", "-")
    assert getattr(report, view)(**options) == tool("report", "run.report", "--format", form, *arguments)


@pytest.mark.parametrize("call, error, message", [
    (lambda r: r.table(by="colour"), ValueError, "by: expected 'kind', 'operation', 'kernel' or 'tile', got 'colour'"),
    (lambda r: r.table(by=1), TypeError, "by: expected a str, got 'int'"),
    (lambda r: r.table(top=-1), OverflowError, "top: expected an unsigned 64-bit integer, got -1"),
    (lambda r: r.svg(tiles="3-1"), tp.InvalidError, None),
    (lambda r: r.csv(top=1), ValueError, None),
    (lambda r: r.svg(tiles=["x"]), TypeError, "tiles[0]: expected an unsigned 32-bit integer, got 'str'"),
], ids=["unknown grouping", "grouping not a text", "negative top", "backward range", "top without by in csv",
        "tile not a number"])
def test_view_options_are_checked(call, error, message):
    with pytest.raises(error) as raised:
        call(_two_tile_report())
    if message is not None:
        assert str(raised.value) == message


def test_notebooks_draw_small_reports_and_summarise_large_ones(monkeypatch):
    report = _two_tile_report()
    assert report._repr_svg_() == report.svg()
    monkeypatch.setattr(tp, "_NOTEBOOK_SVG_SAMPLES", 3)
    assert report._repr_svg_() is None
    printed = []

    class Printer:
        def text(self, text: str) -> None:
            printed.append(text)

    report._repr_pretty_(Printer(), False)
    assert printed == [report.table(top=10)]
