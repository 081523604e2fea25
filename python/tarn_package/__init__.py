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

import logging as _logging
from typing import Any as _Any
import os as _os
from typing import Iterable as _Iterable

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
from ._view import PackageView, SegmentView, TileView

# The library's TRACE events, below DEBUG.
TRACE = 5
_logging.addLevelName(TRACE, "TRACE")

logger = _logging.getLogger(__name__)

__version__: str = _tarn_package.version

package_schema_version: int = _tarn_package.package_schema_version
package_target: str = _tarn_package.package_target
tile_memory_base: int = _tarn_package.tile_memory_base
tile_memory_size: int = _tarn_package.tile_memory_size
any_tile: int = _tarn_package.any_tile
cycle_profile_binding_name: str = _tarn_package.cycle_profile_binding_name


def _require(package: str, user: str) -> _Any:
    """The optional package `package`, or an ImportError saying what needs it."""
    try:
        return __import__(package)
    except ImportError:
        raise ImportError(f"{user} needs the package {package}, which is not installed") from None


def _check_str(name: str, value: object) -> None:
    """A short TypeError for an argument that is not a text, instead of one that shows every
    argument (a whole package among them)."""
    if not isinstance(value, str):
        raise TypeError(f"{name}: expected a str, got {type(value).__name__!r}")


class _ApplicationOperations:
    __slots__ = ()

    @classmethod
    def read(cls, source: _Any) -> Application:
        """Reads the package at the start of `source`: a path (`str` or `os.PathLike`), any
        bytes-like object (read in place, not copied) or a binary file (of which exactly the
        package's bytes are consumed). Refuses another header, and returns the package only if
        it is valid."""
        return _tarn_package.application_read(source)

    def write(self, target: _Any = None) -> _Any:
        """Validates the package and returns it as bytes, or writes it to `target` and returns
        None: a path (replaced atomically: it holds the old file or all of the new one) or a
        binary file. The same package always gives the same bytes."""
        return _tarn_package.application_write(self, target)

    def validate(self) -> None:
        """Checks the package against the target's rules; raises InvalidError for the first
        broken one."""
        _tarn_package.application_validate(self)

    def tile_image(self, physical_tile: int) -> bytes:
        """The memory image of the first tile numbered `physical_tile`, from its lowest segment
        address (where a loader places it) to its highest segment end."""
        return _tarn_package.application_tile_image(self, physical_tile)

    def profile_report(self, output: _Any, clock_hz: int) -> ProfileReport:
        """Decodes a profiling run's outputs (a bytes-like object holding every output binding
        back to back) into a report; `clock_hz` is stored unchanged."""
        return _tarn_package.application_profile_report(self, output, clock_hz)

    def to_json(self, data: str = "base64") -> str:
        """The package as the tool's JSON text; segment data in "base64", "hex" or "omit", which
        the text names in its "data_form" member."""
        _check_str("data", data)
        return _tarn_package.application_to_json(self, data)

    @classmethod
    def from_json(
        cls, text: str, data: str | None = None, *, elf_folder: str | _os.PathLike[str] | None = None
    ) -> Application:
        """The package described by JSON `text` (not validated), its segment data in the form the
        text declares (base64 if it declares none); a `data` form given must be that one. A tile
        may name an ELF file ("elf") for its entry point and segments; a relative path is taken
        from `elf_folder`, by default the current folder."""
        _check_str("text", text)
        if data is not None:
            _check_str("data", data)
        folder = "" if elf_folder is None else _os.fspath(elf_folder)
        return _tarn_package.application_from_json(text, data, folder)


class _ProfileReportOperations:
    __slots__ = ()

    @classmethod
    def read(cls, source: _Any) -> ProfileReport:
        """Reads the report at the start of `source`: a path, a bytes-like object or a binary
        file."""
        return _tarn_package.profile_report_read(source)

    def write(self, target: _Any = None) -> _Any:
        """The report as bytes, or written to `target`, a path (atomically) or a binary file
        (returning None)."""
        return _tarn_package.profile_report_write(self, target)

    def to_json(self) -> str:
        """The report as the tool's JSON text."""
        return _tarn_package.profile_report_to_json(self)

    @classmethod
    def from_json(cls, text: str) -> ProfileReport:
        """The report described by JSON `text`."""
        _check_str("text", text)
        return _tarn_package.profile_report_from_json(text)

    def to_numpy(self) -> dict[str, _Any]:
        """The samples as columns, a dict of numpy arrays with one row per sample in report
        order: `physical_tile`, `index` (the sample's position in its tile), `operation`,
        `kernel`, `kind` (the enumerant's name), `phase`, `epoch`, `start_cycle` and
        `end_cycle` (the raw counter readings), `cycles` (the step's length, across a wrap of
        the counter) and, when `clock_hz` is known, `start_us` (since the report's earliest
        start) and `duration_us`. Needs numpy."""
        _require("numpy", "ProfileReport.to_numpy()")
        return _tarn_package.report_columns(self)

    def to_pandas(self) -> _Any:
        """The columns of `to_numpy()` as a pandas DataFrame, one row per sample. Needs
        pandas."""
        pandas = _require("pandas", "ProfileReport.to_pandas()")
        return pandas.DataFrame(self.to_numpy(), copy=False)

    def table(self, by: str | None = None, top: int | None = None, tiles: _Any = None) -> str:
        """A text summary: the cycles and share of each step kind, per tile, and the longest
        steps; with `by` ("kind", "operation", "kernel" or "tile") only that table. `top` limits
        ranked tables to their largest rows; `tiles` ("0-63,128" or tile numbers) selects tiles."""
        return _tarn_package.report_table(self, by, top, tiles)

    def csv(self, by: str | None = None, top: int | None = None, tiles: _Any = None) -> str:
        """Comma-separated values, numbers unformatted: without `by` one row per sample (as
        `to_pandas()` has them), with it one row per group of that table; `top` needs `by`."""
        return _tarn_package.report_csv(self, by, top, tiles)

    def chrome_trace(self, tiles: _Any = None) -> str:
        """A trace in the JSON form that trace viewers open: one thread per tile."""
        return _tarn_package.report_chrome_trace(self, tiles)

    def svg(self, tiles: _Any = None) -> str:
        """A self-contained SVG timeline: one row per tile, steps coloured by kind."""
        return _tarn_package.report_svg(self, tiles)

    def _repr_svg_(self) -> str | None:
        """The timeline in a notebook, for a report small enough to read in one picture; larger
        ones show their text summary instead (see `_repr_pretty_`)."""
        return self.svg() if _sample_count(self) <= _NOTEBOOK_SVG_SAMPLES else None

    def _repr_pretty_(self, printer: _Any, cycle: bool) -> None:
        if _sample_count(self) <= _NOTEBOOK_SVG_SAMPLES:
            printer.text(repr(self))
        else:
            printer.text(self.table(top=10))


# A notebook draws a report's SVG up to this many samples: past it the picture is too dense to
# read and too large for the page.
_NOTEBOOK_SVG_SAMPLES = 20_000


def _sample_count(report: _Any) -> int:
    return sum(len(tile.samples) for tile in report.tiles)


class _TileImageOperations:
    __slots__ = ()

    def to_elf(
        self, *, debug_symbols: _Iterable[DebugSymbol] = (), debug_regions: _Iterable[DebugRegion] = ()
    ) -> bytes:
        """The tile as a 32-bit little-endian ELF executable: one PT_LOAD per segment in order
        (address, memory size, data and all 32 flag bits unchanged), e_entry the entry point, and
        a symbol table with `debug_symbols`, the `debug_regions` of this tile or of no particular
        tile, and the tile's command and diagnostic addresses."""
        return _tarn_package.tile_to_elf(self, list(debug_symbols), list(debug_regions))

    @classmethod
    def from_elf(
        cls, source: _Any, *, physical_tile: int, command_address: int, diagnostic_address: int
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


_classes, _enums = _build_records(
    {
        "Application": _ApplicationOperations,
        "ProfileReport": _ProfileReportOperations,
        "TileImage": _TileImageOperations,
    }
)
globals().update(_classes)
globals().update(_enums)

_tarn_package.register_errors(_ERRORS_BY_KIND)
_tarn_package.install_logging_bridge(
    logger,
    {"TRACE": TRACE, "DEBUG": _logging.DEBUG, "INFO": _logging.INFO, "WARN": _logging.WARNING, "ERROR": _logging.ERROR},
)

__all__ = [
    "__version__",
    *_classes,
    *_enums,
    "PackageError",
    "CapnpError",
    "IoError",
    "Utf8Error",
    "SchemaEnumError",
    "InvalidError",
    "TRACE",
    "logger",
    "binding_size",
    "validate_host_batch_ends",
    "package_schema_version",
    "package_target",
    "tile_memory_base",
    "tile_memory_size",
    "any_tile",
    "cycle_profile_binding_name",
    "PackageView",
    "TileView",
    "SegmentView",
]

del annotations  # of the `from __future__` import, which is no name of the module
