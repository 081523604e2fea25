"""Packages of compiled applications for the tarn21 tiled many-core accelerator.

The records of a package (`Application` and what it holds) and of a decoded cycle profile
(`ProfileReport`, `TileProfile`, `CycleSample`) are plain Python values with a keyword
constructor taking every field, `==`, a diagnostic repr, deep copies and pickling. The library's
operations run in C++ without the GIL:

    app = tarn_package.Application.read(data)     # bytes, bytearray, memoryview, a binary file
    data = app.write()                            # or app.write(file)
    image = app.tile_image(0)
    report = app.profile_report(run_output, clock_hz=1_500_000_000)
    svg = report.svg()

Lists are ordinary lists that belong to their record: `app.tiles.append(tile)` adds `tile` to
`app` (the object itself, as any Python list holds it, so later changes to `tile` show in `app`);
`copy.copy(app)` and `copy.deepcopy(app)` give a copy that shares nothing. Every operation takes
a snapshot of the records it is given, so a result never refers back to them.

Failures raise a subclass of `PackageError`; a field holding a value of the wrong type or range
raises TypeError, ValueError or OverflowError naming the field. The library's events are logged
to the logger "tarn_package" (with TRACE below DEBUG) and cost nothing while that logger would
drop them.
"""

from __future__ import annotations

import logging
import os
from typing import Any, BinaryIO, Iterable, Optional

from . import _tarn_package
from ._errors import (
    BY_KIND as _ERRORS_BY_KIND,
    CapnpError,
    InvalidError,
    IoError,
    PackageError,
    SchemaEnumError,
    Utf8Error,
)
from ._records import build as _build_records

# The library's TRACE events, below DEBUG.
TRACE = 5
logging.addLevelName(TRACE, "TRACE")

logger = logging.getLogger(__name__)

package_schema_version: int = _tarn_package.package_schema_version
package_target: str = _tarn_package.package_target
tile_memory_base: int = _tarn_package.tile_memory_base
tile_memory_size: int = _tarn_package.tile_memory_size
any_tile: int = _tarn_package.any_tile
cycle_profile_binding_name: str = _tarn_package.cycle_profile_binding_name


class _ApplicationOperations:
    __slots__ = ()

    @classmethod
    def read(cls, source: Any) -> Application:
        """Reads the package at the start of `source`: any bytes-like object (read in place,
        not copied) or a binary file (of which exactly the package's bytes are consumed).
        Refuses another header, and returns the package only if it is valid."""
        return _tarn_package.application_read(source)

    def write(self, file: Optional[BinaryIO] = None) -> Optional[bytes]:
        """Validates the package and returns it as bytes, or writes it to the binary `file` and
        returns None. The same package always gives the same bytes."""
        return _tarn_package.application_write(self, file)

    def validate(self) -> None:
        """Checks the package against the target's rules; raises InvalidError for the first
        broken one."""
        _tarn_package.application_validate(self)

    def tile_image(self, physical_tile: int) -> bytes:
        """The memory image of the first tile numbered `physical_tile`, from its lowest segment
        address (where a loader places it) to its highest segment end."""
        return _tarn_package.application_tile_image(self, physical_tile)

    def profile_report(self, output: Any, clock_hz: int) -> ProfileReport:
        """Decodes a profiling run's outputs (a bytes-like object holding every output binding
        back to back) into a report; `clock_hz` is stored unchanged."""
        return _tarn_package.application_profile_report(self, output, clock_hz)

    def to_json(self, data: str = "base64") -> str:
        """The package as the tool's JSON text; segment data in "base64", "hex" or "omit"."""
        return _tarn_package.application_to_json(self, data)

    @classmethod
    def from_json(
        cls, text: str, data: str = "base64", *, elf_folder: Optional[str | os.PathLike[str]] = None
    ) -> Application:
        """The package described by JSON `text` (not validated); segment data in `data` form.
        A tile may name an ELF file ("elf") for its entry point and segments; a relative path is
        taken from `elf_folder`, by default the current folder."""
        folder = "" if elf_folder is None else os.fspath(elf_folder)
        return _tarn_package.application_from_json(text, data, folder)


class _ProfileReportOperations:
    __slots__ = ()

    @classmethod
    def read(cls, source: Any) -> ProfileReport:
        """Reads the report at the start of `source`: a bytes-like object or a binary file."""
        return _tarn_package.profile_report_read(source)

    def write(self, file: Optional[BinaryIO] = None) -> Optional[bytes]:
        """The report as bytes, or written to the binary `file` (returning None)."""
        return _tarn_package.profile_report_write(self, file)

    def to_json(self) -> str:
        """The report as the tool's JSON text."""
        return _tarn_package.profile_report_to_json(self)

    @classmethod
    def from_json(cls, text: str) -> ProfileReport:
        """The report described by JSON `text`."""
        return _tarn_package.profile_report_from_json(text)

    def table(self) -> str:
        """A text summary: the cycles and share of each step kind, per tile, and the longest steps."""
        return _tarn_package.report_table(self)

    def chrome_trace(self) -> str:
        """A trace in the JSON form that trace viewers open: one thread per tile."""
        return _tarn_package.report_chrome_trace(self)

    def svg(self) -> str:
        """A self-contained SVG timeline: one row per tile, steps coloured by kind."""
        return _tarn_package.report_svg(self)


class _TileImageOperations:
    __slots__ = ()

    def to_elf(
        self, *, debug_symbols: Iterable[DebugSymbol] = (), debug_regions: Iterable[DebugRegion] = ()
    ) -> bytes:
        """The tile as a 32-bit little-endian ELF executable: one PT_LOAD per segment in order
        (address, memory size, data and all 32 flag bits unchanged), e_entry the entry point, and
        a symbol table with `debug_symbols`, the `debug_regions` of this tile or of no particular
        tile, and the tile's command and diagnostic addresses."""
        return _tarn_package.tile_to_elf(self, list(debug_symbols), list(debug_regions))

    @classmethod
    def from_elf(
        cls, source: Any, *, physical_tile: int, command_address: int, diagnostic_address: int
    ) -> TileImage:
        """The tile whose entry point and segments come from an ELF executable (32- or 64-bit,
        either byte order): one segment per PT_LOAD in program-header order. `source` is bytes,
        bytearray, memoryview or a binary file, read to its end. A file that is not such an ELF
        executable raises InvalidError naming the file (its `name`, else "<bytes>") and the
        program header at fault."""
        name = "<bytes>"
        if not isinstance(source, (bytes, bytearray, memoryview)) and hasattr(source, "read"):
            name = str(getattr(source, "name", "<file>"))
            source = source.read()
        return _tarn_package.tile_from_elf(source, name, physical_tile, command_address, diagnostic_address)


def binding_size(binding: Binding) -> int:
    """The extent of a binding's byte image: the largest file_offset + size over its slices."""
    return _tarn_package.binding_size(binding)


def validate_host_batch_ends(call: HostCall, direction: str, ends: list[int], slice_count: int) -> None:
    """Checks one direction ("input" or "output") of a host call's batch ends against
    `slice_count` slices; raises InvalidError naming the call."""
    _tarn_package.validate_host_batch_ends(call, direction, ends, slice_count)


_DOCS = {
    "Application": "One compiled application: everything a loader and a host runtime need.",
    "TileImage": "The image loaded into one physical tile.",
    "Segment": "One stretch of a tile's memory; bytes past `data` up to `memory_size` are zero.",
    "RegionSlice": "One piece of a binding: `size` bytes at `tile_address` of `tile`.",
    "Binding": "A named tensor whose bytes lie in tile memory.",
    "HostExchange": "The host exchange protocol.",
    "HostPage": "One page of host memory.",
    "HostCall": "A call through which the host feeds the application and collects its results.",
    "HostSlice": "One piece of host memory.",
    "EntryPoint": "A named way into the application.",
    "DeviceConfigWrite": "One write to a device configuration register.",
    "DebugSymbol": "One symbol of the debug map.",
    "DebugRegion": "One region of the debug map; `physical_tile` any_tile means no particular tile.",
    "TileProfilePlan": "What a profiling run samples on one tile.",
    "ProfileStep": "One planned step of a tile; the step at position i of its plan has `local_index` i.",
    "ProfileMetadata": "One annotation of a step.",
    "ProfileExchangeActivity": "One exchange activity within a step.",
    "ProfileReport": "A decoded cycle profile: one entry per profile plan of the package.",
    "TileProfile": "The samples of one tile.",
    "CycleSample": "One step with the raw counter readings at its start and at the next step's start.",
    "ProfileStepKind": "What a tile does during a step.",
    "ProfileExchangeActivityKind": "What a tile does in an exchange.",
}

_classes, _enums = _build_records(
    _DOCS,
    {
        "Application": _ApplicationOperations,
        "ProfileReport": _ProfileReportOperations,
        "TileImage": _TileImageOperations,
    },
)
globals().update(_classes)
globals().update(_enums)

_tarn_package.register_errors(_ERRORS_BY_KIND)
_tarn_package.install_logging_bridge(
    logger,
    {"TRACE": TRACE, "DEBUG": logging.DEBUG, "INFO": logging.INFO, "WARN": logging.WARNING, "ERROR": logging.ERROR},
)

__all__ = [
    *_classes,
    *_enums,
    "PackageError",
    "CapnpError",
    "IoError",
    "Utf8Error",
    "SchemaEnumError",
    "InvalidError",
    "TRACE",
    "binding_size",
    "validate_host_batch_ends",
    "package_schema_version",
    "package_target",
    "tile_memory_base",
    "tile_memory_size",
    "any_tile",
    "cycle_profile_binding_name",
]
