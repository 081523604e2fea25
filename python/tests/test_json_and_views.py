"""The JSON form and the report views, equal to the tool's output."""

from __future__ import annotations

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
