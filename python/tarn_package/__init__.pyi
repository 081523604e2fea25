"""Types of the tarn_package module."""

import enum
import logging
import os
import array
import mmap
from typing import IO, Any, ClassVar, Iterable, Literal, Protocol, TypeAlias, Union, overload

class _Readable(Protocol):
    def read(self, size: int = ..., /) -> bytes: ...

class _Writable(Protocol):
    def write(self, data: bytes, /) -> int | None: ...

_Buffer: TypeAlias = Union[bytes, bytearray, memoryview, array.array[int], mmap.mmap]
_Path: TypeAlias = Union[str, os.PathLike[str]]
# _Buffer stands for any object with the buffer protocol.
# What the readers take: a path, a bytes-like object or a binary file.
_Source: TypeAlias = Union[_Path, _Buffer, IO[bytes], _Readable]
# What the writers write into besides returning bytes: a path or a binary file.
_Target: TypeAlias = Union[_Path, IO[bytes], _Writable]
_Grouping: TypeAlias = Literal["kind", "operation", "kernel", "tile"]
_Tiles: TypeAlias = Union[str, Iterable[int]]
_DataForm: TypeAlias = Literal["base64", "hex", "omit"]

__version__: str

TRACE: int
logger: logging.Logger
package_schema_version: int
tile_memory_base: int
tile_memory_size: int
any_tile: int
package_target: str
cycle_profile_binding_name: str

class PackageError(Exception): ...

class CapnpError(PackageError):
    kind: str
    description: str

class IoError(PackageError):
    code: int
    category: str
    description: str

class Utf8Error(PackageError):
    valid_up_to: int

class SchemaEnumError(PackageError):
    value: int

class InvalidError(PackageError):
    message: str

class ProfileStepKind(enum.IntEnum):
    Exchange = 0
    Compute = 1
    Synchronization = 2
    Idle = 3

class ProfileExchangeActivityKind(enum.IntEnum):
    Send = 0
    Receive = 1
    PartnerBusy = 2

class Segment:
    __match_args__ = ('address', 'memory_size', 'data', 'flags')
    address: int
    memory_size: int
    @property
    def data(self) -> bytes: ...
    @data.setter
    def data(self, value: bytes | bytearray | memoryview) -> None: ...
    flags: int
    def __init__(self, *, address: int = ..., memory_size: int = ..., data: _Buffer = ..., flags: int = ...) -> None: ...
    def __eq__(self, other: object) -> bool: ...
    __hash__: ClassVar[None]  # type: ignore[assignment]

class TileImage:
    __match_args__ = ('physical_tile', 'entry_point', 'command_address', 'diagnostic_address', 'segments')
    physical_tile: int
    entry_point: int
    command_address: int
    diagnostic_address: int
    segments: list[Segment]
    def __init__(self, *, physical_tile: int = ..., entry_point: int = ..., command_address: int = ..., diagnostic_address: int = ..., segments: Iterable[Segment] = ...) -> None: ...
    def __eq__(self, other: object) -> bool: ...
    __hash__: ClassVar[None]  # type: ignore[assignment]
    def to_elf(self, *, debug_symbols: Iterable[DebugSymbol] = ..., debug_regions: Iterable[DebugRegion] = ...) -> bytes: ...
    @classmethod
    def from_elf(cls, source: Any, *, physical_tile: int, command_address: int, diagnostic_address: int) -> TileImage: ...

class RegionSlice:
    __match_args__ = ('tile', 'tile_address', 'file_offset', 'size')
    tile: int
    tile_address: int
    file_offset: int
    size: int
    def __init__(self, *, tile: int = ..., tile_address: int = ..., file_offset: int = ..., size: int = ...) -> None: ...
    def __eq__(self, other: object) -> bool: ...
    __hash__: ClassVar[None]  # type: ignore[assignment]

class Binding:
    __match_args__ = ('name', 'dtype', 'shape', 'slices')
    name: str
    dtype: str
    shape: list[int]
    slices: list[RegionSlice]
    def __init__(self, *, name: str = ..., dtype: str = ..., shape: Iterable[int] = ..., slices: Iterable[RegionSlice] = ...) -> None: ...
    def __eq__(self, other: object) -> bool: ...
    __hash__: ClassVar[None]  # type: ignore[assignment]

class HostPage:
    __match_args__ = ('index', 'size')
    index: int
    size: int
    def __init__(self, *, index: int = ..., size: int = ...) -> None: ...
    def __eq__(self, other: object) -> bool: ...
    __hash__: ClassVar[None]  # type: ignore[assignment]

class HostSlice:
    __match_args__ = ('page', 'page_offset', 'file_offset', 'size')
    page: int
    page_offset: int
    file_offset: int
    size: int
    def __init__(self, *, page: int = ..., page_offset: int = ..., file_offset: int = ..., size: int = ...) -> None: ...
    def __eq__(self, other: object) -> bool: ...
    __hash__: ClassVar[None]  # type: ignore[assignment]

class HostCall:
    __match_args__ = ('name', 'command', 'phases', 'inputs', 'outputs', 'invocations', 'input_batch_ends', 'output_batch_ends')
    name: str
    command: int
    phases: int
    inputs: list[HostSlice]
    outputs: list[HostSlice]
    invocations: int
    input_batch_ends: list[int]
    output_batch_ends: list[int]
    def __init__(self, *, name: str = ..., command: int = ..., phases: int = ..., inputs: Iterable[HostSlice] = ..., outputs: Iterable[HostSlice] = ..., invocations: int = ..., input_batch_ends: Iterable[int] = ..., output_batch_ends: Iterable[int] = ...) -> None: ...
    def __eq__(self, other: object) -> bool: ...
    __hash__: ClassVar[None]  # type: ignore[assignment]

class HostExchange:
    __match_args__ = ('startup_mark', 'command_page', 'command_offset', 'pages', 'attach_order', 'calls')
    startup_mark: int
    command_page: int
    command_offset: int
    pages: list[HostPage]
    attach_order: list[int]
    calls: list[HostCall]
    def __init__(self, *, startup_mark: int = ..., command_page: int = ..., command_offset: int = ..., pages: Iterable[HostPage] = ..., attach_order: Iterable[int] = ..., calls: Iterable[HostCall] = ...) -> None: ...
    def __eq__(self, other: object) -> bool: ...
    __hash__: ClassVar[None]  # type: ignore[assignment]

class EntryPoint:
    __match_args__ = ('name', 'command', 'external_syncs')
    name: str
    command: int
    external_syncs: int
    def __init__(self, *, name: str = ..., command: int = ..., external_syncs: int = ...) -> None: ...
    def __eq__(self, other: object) -> bool: ...
    __hash__: ClassVar[None]  # type: ignore[assignment]

class DeviceConfigWrite:
    __match_args__ = ('offset', 'value')
    offset: int
    value: int
    def __init__(self, *, offset: int = ..., value: int = ...) -> None: ...
    def __eq__(self, other: object) -> bool: ...
    __hash__: ClassVar[None]  # type: ignore[assignment]

class DebugSymbol:
    __match_args__ = ('name', 'address')
    name: str
    address: int
    def __init__(self, *, name: str = ..., address: int = ...) -> None: ...
    def __eq__(self, other: object) -> bool: ...
    __hash__: ClassVar[None]  # type: ignore[assignment]

class DebugRegion:
    __match_args__ = ('physical_tile', 'address', 'size', 'name')
    physical_tile: int
    address: int
    size: int
    name: str
    def __init__(self, *, physical_tile: int = ..., address: int = ..., size: int = ..., name: str = ...) -> None: ...
    def __eq__(self, other: object) -> bool: ...
    __hash__: ClassVar[None]  # type: ignore[assignment]

class ProfileMetadata:
    __match_args__ = ('name', 'value')
    name: str
    value: str
    def __init__(self, *, name: str = ..., value: str = ...) -> None: ...
    def __eq__(self, other: object) -> bool: ...
    __hash__: ClassVar[None]  # type: ignore[assignment]

class ProfileExchangeActivity:
    __match_args__ = ('kind', 'start_cycle', 'end_cycle')
    kind: ProfileExchangeActivityKind
    start_cycle: int
    end_cycle: int
    def __init__(self, *, kind: ProfileExchangeActivityKind = ..., start_cycle: int = ..., end_cycle: int = ...) -> None: ...
    def __eq__(self, other: object) -> bool: ...
    __hash__: ClassVar[None]  # type: ignore[assignment]

class ProfileStep:
    __match_args__ = ('local_index', 'phase', 'epoch', 'operation', 'kind', 'kernel', 'metadata', 'exchange_activities', 'exchange_event_cycles')
    local_index: int
    phase: int
    epoch: int
    operation: str
    kind: ProfileStepKind
    kernel: str
    metadata: list[ProfileMetadata]
    exchange_activities: list[ProfileExchangeActivity]
    exchange_event_cycles: int
    def __init__(self, *, local_index: int = ..., phase: int = ..., epoch: int = ..., operation: str = ..., kind: ProfileStepKind = ..., kernel: str = ..., metadata: Iterable[ProfileMetadata] = ..., exchange_activities: Iterable[ProfileExchangeActivity] = ..., exchange_event_cycles: int = ...) -> None: ...
    def __eq__(self, other: object) -> bool: ...
    __hash__: ClassVar[None]  # type: ignore[assignment]

class TileProfilePlan:
    __match_args__ = ('physical_tile', 'steps')
    physical_tile: int
    steps: list[ProfileStep]
    def __init__(self, *, physical_tile: int = ..., steps: Iterable[ProfileStep] = ...) -> None: ...
    def __eq__(self, other: object) -> bool: ...
    __hash__: ClassVar[None]  # type: ignore[assignment]

class Application:
    __match_args__ = ('compiler_version', 'tiles', 'inputs', 'outputs', 'weights', 'host_exchange', 'entry_points', 'device_config_writes', 'profile_tiles', 'debug_symbols', 'debug_regions')
    compiler_version: str
    tiles: list[TileImage]
    inputs: list[Binding]
    outputs: list[Binding]
    weights: list[Binding]
    host_exchange: HostExchange
    entry_points: list[EntryPoint]
    device_config_writes: list[DeviceConfigWrite]
    profile_tiles: list[TileProfilePlan]
    debug_symbols: list[DebugSymbol]
    debug_regions: list[DebugRegion]
    def __init__(self, *, compiler_version: str = ..., tiles: Iterable[TileImage] = ..., inputs: Iterable[Binding] = ..., outputs: Iterable[Binding] = ..., weights: Iterable[Binding] = ..., host_exchange: HostExchange | None = ..., entry_points: Iterable[EntryPoint] = ..., device_config_writes: Iterable[DeviceConfigWrite] = ..., profile_tiles: Iterable[TileProfilePlan] = ..., debug_symbols: Iterable[DebugSymbol] = ..., debug_regions: Iterable[DebugRegion] = ...) -> None: ...
    def __eq__(self, other: object) -> bool: ...
    __hash__: ClassVar[None]  # type: ignore[assignment]
    @classmethod
    def read(cls, source: _Source) -> Application: ...
    @overload
    def write(self, target: None = ...) -> bytes: ...
    @overload
    def write(self, target: _Target) -> None: ...
    def validate(self) -> None: ...
    def tile_image(self, physical_tile: int) -> bytes: ...
    def profile_report(self, output: _Buffer, clock_hz: int) -> ProfileReport: ...
    def to_json(self, data: _DataForm = ...) -> str: ...
    @classmethod
    def from_json(cls, text: str, data: _DataForm | None = ..., *, elf_folder: _Path | None = ...) -> Application: ...

class CycleSample:
    __match_args__ = ('step', 'start_cycle', 'end_cycle')
    step: ProfileStep
    start_cycle: int
    end_cycle: int
    def __init__(self, *, step: ProfileStep | None = ..., start_cycle: int = ..., end_cycle: int = ...) -> None: ...
    def __eq__(self, other: object) -> bool: ...
    __hash__: ClassVar[None]  # type: ignore[assignment]

class TileProfile:
    __match_args__ = ('physical_tile', 'samples')
    physical_tile: int
    samples: list[CycleSample]
    def __init__(self, *, physical_tile: int = ..., samples: Iterable[CycleSample] = ...) -> None: ...
    def __eq__(self, other: object) -> bool: ...
    __hash__: ClassVar[None]  # type: ignore[assignment]

class ProfileReport:
    __match_args__ = ('clock_hz', 'tiles')
    clock_hz: int
    tiles: list[TileProfile]
    def __init__(self, *, clock_hz: int = ..., tiles: Iterable[TileProfile] = ...) -> None: ...
    def __eq__(self, other: object) -> bool: ...
    __hash__: ClassVar[None]  # type: ignore[assignment]
    @classmethod
    def read(cls, source: _Source) -> ProfileReport: ...
    @overload
    def write(self, target: None = ...) -> bytes: ...
    @overload
    def write(self, target: _Target) -> None: ...
    def to_json(self) -> str: ...
    @classmethod
    def from_json(cls, text: str) -> ProfileReport: ...
    def to_numpy(self) -> dict[str, Any]: ...
    def to_pandas(self) -> Any: ...
    def table(self, by: _Grouping | None = ..., top: int | None = ..., tiles: _Tiles | None = ...) -> str: ...
    def csv(self, by: _Grouping | None = ..., top: int | None = ..., tiles: _Tiles | None = ...) -> str: ...
    def chrome_trace(self, tiles: _Tiles | None = ...) -> str: ...
    def svg(self, tiles: _Tiles | None = ...) -> str: ...

def binding_size(binding: Binding) -> int: ...
def validate_host_batch_ends(call: HostCall, direction: str, ends: list[int], slice_count: int) -> None: ...

class SegmentView:
    def __init__(self, native: Any) -> None: ...
    @property
    def address(self) -> int: ...
    @property
    def memory_size(self) -> int: ...
    @property
    def flags(self) -> int: ...
    @property
    def data(self) -> memoryview: ...

class TileView:
    def __init__(self, native: Any) -> None: ...
    @property
    def physical_tile(self) -> int: ...
    @property
    def entry_point(self) -> int: ...
    @property
    def command_address(self) -> int: ...
    @property
    def diagnostic_address(self) -> int: ...
    @property
    def segments(self) -> list[SegmentView]: ...

class PackageView:
    def __init__(self, native: Any) -> None: ...
    @staticmethod
    def open(source: Any) -> PackageView: ...
    @property
    def tiles(self) -> list[TileView]: ...
    @property
    def compiler_version(self) -> str: ...
    @property
    def inputs(self) -> list[Binding]: ...
    @property
    def outputs(self) -> list[Binding]: ...
    @property
    def weights(self) -> list[Binding]: ...
    @property
    def message_size(self) -> int: ...
    def tile_image(self, physical_tile: int) -> bytes: ...
    def tile_image_size(self, physical_tile: int) -> int: ...
    def tile_image_into(self, physical_tile: int, out: Any) -> None: ...
    def to_application(self) -> Application: ...
    def profile_report(self, output: Any, clock_hz: int) -> ProfileReport: ...
