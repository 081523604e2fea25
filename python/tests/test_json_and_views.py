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
