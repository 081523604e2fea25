"""A report's samples as numpy columns and a pandas DataFrame."""

from __future__ import annotations

import builtins

import pytest

import tarn_package as tp

np = pytest.importorskip("numpy")
pd = pytest.importorskip("pandas")


def _step(operation: str, kind: tp.ProfileStepKind, phase: int = 0) -> tp.ProfileStep:
    return tp.ProfileStep(operation=operation, kernel=f"k.{operation}", kind=kind, phase=phase, epoch=phase + 1)


def _report(clock_hz: int) -> tp.ProfileReport:
    """Tile 3: a step, then one whose end wrapped past 2^32. Tile 5: one step starting earlier."""
    return tp.ProfileReport(clock_hz=clock_hz, tiles=[
        tp.TileProfile(physical_tile=3, samples=[
            tp.CycleSample(step=_step("load", tp.ProfileStepKind.Exchange), start_cycle=1000, end_cycle=3000),
            tp.CycleSample(step=_step("gemm", tp.ProfileStepKind.Compute, 2), start_cycle=3000,
                           end_cycle=200),  # the counter wrapped: 2^32 - 3000 + 200 cycles
        ]),
        tp.TileProfile(physical_tile=5, samples=[
            tp.CycleSample(step=_step("sync", tp.ProfileStepKind.Synchronization), start_cycle=500, end_cycle=1500),
        ]),
        tp.TileProfile(physical_tile=7, samples=[]),
    ])


WRAPPED = (1 << 32) - 3000 + 200


def test_columns_hold_one_row_per_sample_in_report_order():
    columns = _report(clock_hz=0).to_numpy()
    assert list(columns) == ["physical_tile", "index", "operation", "kernel", "kind", "phase", "epoch",
                             "start_cycle", "end_cycle", "cycles"]
    assert columns["physical_tile"].tolist() == [3, 3, 5]
    assert columns["index"].tolist() == [0, 1, 0]
    assert columns["operation"].tolist() == ["load", "gemm", "sync"]
    assert columns["kernel"].tolist() == ["k.load", "k.gemm", "k.sync"]
    assert columns["kind"].tolist() == ["Exchange", "Compute", "Synchronization"]
    assert columns["phase"].tolist() == [0, 2, 0] and columns["epoch"].tolist() == [1, 3, 1]
    assert columns["start_cycle"].tolist() == [1000, 3000, 500]
    assert columns["end_cycle"].tolist() == [3000, 200, 1500]
    assert columns["cycles"].tolist() == [2000, WRAPPED, 1000]
    assert columns["cycles"].dtype == np.uint64 and columns["start_cycle"].dtype == np.uint32


def test_times_are_given_when_the_clock_is_known():
    columns = _report(clock_hz=1_000_000).to_numpy()  # one cycle per microsecond
    # Since the report's earliest start (tile 5's 500).
    assert columns["start_us"].tolist() == [500.0, 2500.0, 0.0]
    assert columns["duration_us"].tolist() == [2000.0, float(WRAPPED), 1000.0]


def test_to_pandas_is_a_frame_of_the_same_columns():
    report = _report(clock_hz=1_000_000)
    frame = report.to_pandas()
    assert isinstance(frame, pd.DataFrame) and len(frame) == 3
    assert list(frame.columns) == list(report.to_numpy())
    assert frame.groupby("kind")["cycles"].sum().to_dict() == {
        "Compute": WRAPPED, "Exchange": 2000, "Synchronization": 1000}


def test_an_empty_report_has_empty_columns():
    frame = tp.ProfileReport().to_pandas()
    assert len(frame) == 0 and "start_us" not in frame.columns


@pytest.mark.parametrize("method, package", [("to_numpy", "numpy"), ("to_pandas", "pandas")])
def test_a_missing_package_is_named(monkeypatch, method, package):
    real_import = builtins.__import__

    def refuse(name, *args, **kwargs):
        if name == package:
            raise ImportError(f"No module named {name!r}")
        return real_import(name, *args, **kwargs)

    monkeypatch.setattr(builtins, "__import__", refuse)
    with pytest.raises(ImportError, match=f"ProfileReport.{method}\\(\\) needs the package {package}"):
        getattr(_report(0), method)()
