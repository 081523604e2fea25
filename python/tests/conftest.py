"""Fixtures of the module's tests: the packages and reports they work on, and the tool."""

from __future__ import annotations

import os
import subprocess
from pathlib import Path

import pytest

import tarn_package as tp


def minimal_application() -> tp.Application:
    """One tile (0) with one segment at 0x4c000 of memory size 8 holding 1, 2, 3, 4."""
    return tp.Application(tiles=[tp.TileImage(
        physical_tile=0, entry_point=0x4c000, command_address=0x4c100, diagnostic_address=0x4c200,
        segments=[tp.Segment(address=0x4c000, memory_size=8, data=bytes([1, 2, 3, 4]), flags=5)])])


def populated_application() -> tp.Application:
    """The minimal package with a profile plan, a configuration write, the debug map, a host
    exchange with a batched call, and the cycle profile output binding."""
    app = minimal_application()
    app.profile_tiles.append(tp.TileProfilePlan(physical_tile=0, steps=[tp.ProfileStep(
        local_index=0, phase=7, epoch=0, operation="operation.0", kind=tp.ProfileStepKind.Compute,
        kernel="kernel", metadata=[tp.ProfileMetadata(name="reason", value="OperatorKernel")],
        exchange_activities=[
            tp.ProfileExchangeActivity(kind=tp.ProfileExchangeActivityKind.Receive, start_cycle=3, end_cycle=11),
            tp.ProfileExchangeActivity(kind=tp.ProfileExchangeActivityKind.PartnerBusy, start_cycle=1, end_cycle=3),
        ],
        exchange_event_cycles=13)]))
    app.device_config_writes.append(tp.DeviceConfigWrite(offset=0x4018, value=0xC000000D))
    app.debug_symbols.append(tp.DebugSymbol(name="kernel", address=0x4C000))
    app.debug_regions.append(tp.DebugRegion(physical_tile=tp.any_tile, address=0x4C000, size=8, name="linked executable"))
    app.host_exchange = tp.HostExchange(
        startup_mark=1, command_page=0, command_offset=0,
        pages=[tp.HostPage(index=0, size=0x1000), tp.HostPage(index=1, size=0x2000)],
        attach_order=[0, 1],
        calls=[tp.HostCall(
            name="batched", command=2, phases=4, invocations=1,
            inputs=[tp.HostSlice(page=1, page_offset=0, file_offset=0, size=0x10),
                    tp.HostSlice(page=1, page_offset=0x1000, file_offset=0x10, size=0x10)],
            outputs=[tp.HostSlice(page=1, page_offset=0, file_offset=0, size=0x20)],
            input_batch_ends=[2], output_batch_ends=[1])])
    app.outputs.append(tp.Binding(name=tp.cycle_profile_binding_name, dtype="u32", shape=[2], slices=[
        tp.RegionSlice(tile=0, tile_address=0x4C100, file_offset=0, size=8)]))
    return app


# The counter readings of a run of the populated package: the step starts at 1000, ends at 1240.
RUN_OUTPUT = (1000).to_bytes(4, "little") + (1240).to_bytes(4, "little")


@pytest.fixture
def app() -> tp.Application:
    return populated_application()


@pytest.fixture
def report(app: tp.Application) -> tp.ProfileReport:
    return app.profile_report(RUN_OUTPUT, clock_hz=1_500_000_000)


@pytest.fixture
def tool(tmp_path: Path):
    """Runs the command-line tool in `tmp_path` and returns its standard output."""
    path = os.environ.get("TARN_PACKAGE_TOOL")
    if not path:
        pytest.skip("the command-line tool is not built")

    def run(*args: str) -> str:
        done = subprocess.run([path, *args], cwd=tmp_path, capture_output=True, text=True, check=False)
        return done.stdout + done.stderr

    return run
