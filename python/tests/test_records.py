"""The records as Python values: construction, equality, rendering, copies, pickling, lists."""

from __future__ import annotations

import array
import copy
import enum
import pickle

import pytest

import tarn_package as tp
from conftest import populated_application


def test_defaults_are_those_of_the_records():
    app = tp.Application()
    assert app.compiler_version == "0.1.0"
    assert app.tiles == [] and app.debug_regions == []
    assert app.host_exchange == tp.HostExchange(startup_mark=0, command_page=0, command_offset=0)
    assert tp.Segment().data == b""
    assert tp.ProfileStep().kind is tp.ProfileStepKind.Exchange
    # Every instance gets its own lists and nested records.
    assert tp.Application().tiles is not app.tiles
    assert tp.Application().host_exchange is not app.host_exchange


def test_constructors_take_every_field_by_keyword_only():
    for name in ["Application", "Segment", "HostCall", "ProfileStep", "CycleSample", "ProfileReport"]:
        cls = getattr(tp, name)
        record = cls()
        for field in cls.__match_args__:
            assert hasattr(record, field), f"{name}.{field}"
    with pytest.raises(TypeError):
        tp.Segment(0x4C000)  # type: ignore[misc]
    with pytest.raises(TypeError):
        tp.Segment(adress=1)  # type: ignore[call-arg]


def test_enumerations_are_int_enums_with_the_stored_numbers():
    assert issubclass(tp.ProfileStepKind, enum.IntEnum)
    assert [(k.name, int(k)) for k in tp.ProfileStepKind] == [
        ("Exchange", 0), ("Compute", 1), ("Synchronization", 2), ("Idle", 3)]
    assert [(k.name, int(k)) for k in tp.ProfileExchangeActivityKind] == [
        ("Send", 0), ("Receive", 1), ("PartnerBusy", 2)]
    assert tp.ProfileStep(kind=3).kind is tp.ProfileStepKind.Idle
    with pytest.raises(ValueError):
        tp.ProfileStep(kind=4)


def _change_compiler(app):
    app.compiler_version = "0.1.1"


def _change_flags(app):
    app.tiles[0].segments[0].flags = 6


def _change_data(app):
    app.tiles[0].segments[0].data = b"\x01\x02\x03\x05"


def _change_event_cycles(app):
    app.profile_tiles[0].steps[0].exchange_event_cycles = 14


def _swap_symbols(app):
    app.debug_symbols = [tp.DebugSymbol(name="b", address=1), tp.DebugSymbol(name="a", address=2)]


def _append_attach(app):
    app.host_exchange.attach_order.append(1)


@pytest.mark.parametrize("change", [
    _change_compiler, _change_flags, _change_data, _change_event_cycles, _append_attach,
], ids=lambda f: f.__name__)
def test_equality_sees_every_field(change):
    app, other = populated_application(), populated_application()
    assert app == other
    change(other)
    assert app != other


def test_list_order_counts_in_equality():
    a, b = tp.DebugSymbol(name="a", address=1), tp.DebugSymbol(name="b", address=2)
    assert tp.Application(debug_symbols=[a, b]) != tp.Application(debug_symbols=[b, a])


def test_records_are_unhashable_and_differ_from_other_types():
    with pytest.raises(TypeError):
        hash(tp.Segment())
    assert tp.Segment() != tp.HostPage()
    assert tp.HostPage() != (0, 0)


def test_repr_is_the_diagnostic_rendering():
    segment = tp.Segment(address=0x4C000, memory_size=8, data=bytes([1, 2, 3, 4]), flags=5)
    assert repr(segment) == "Segment { address: 311296, memory_size: 8, data: <4 bytes: 01 02 03 04>, flags: 5 }"
    activity = tp.ProfileExchangeActivity(kind=tp.ProfileExchangeActivityKind.PartnerBusy, start_cycle=1, end_cycle=3)
    assert repr(activity) == "ProfileExchangeActivity { kind: PartnerBusy, start_cycle: 1, end_cycle: 3 }"
    assert repr(tp.DebugSymbol(name='say "hi"\n', address=1)) == 'DebugSymbol { name: "say \\"hi\\"\\x0a", address: 1 }'


def test_repr_of_a_record_holding_a_wrong_value_still_shows_it():
    segment = tp.Segment()
    segment.address = "here"  # type: ignore[assignment]
    text = repr(segment)
    assert text.startswith("Segment(address='here'") and "expected an unsigned 32-bit integer, got str" in text


@pytest.mark.parametrize("duplicate", [copy.copy, copy.deepcopy], ids=["copy", "deepcopy"])
def test_copies_are_deep(duplicate):
    app = populated_application()
    twin = duplicate(app)
    assert twin == app
    twin.tiles[0].segments.append(tp.Segment(address=0x4C100))
    twin.host_exchange.calls[0].name = "renamed"
    twin.profile_tiles[0].steps[0].metadata[0].value = "other"
    assert app == populated_application()
    assert twin != app


@pytest.mark.parametrize("protocol", range(pickle.HIGHEST_PROTOCOL + 1))
def test_records_pickle(protocol):
    app = populated_application()
    assert pickle.loads(pickle.dumps(app, protocol)) == app
    kind = pickle.loads(pickle.dumps(tp.ProfileStepKind.Idle, protocol))
    assert kind is tp.ProfileStepKind.Idle


def test_lists_belong_to_their_record():
    app = tp.Application()
    tile = tp.TileImage(physical_tile=3)
    app.tiles.append(tile)
    assert app.tiles == [tile]
    # The list holds the object itself, as Python lists do.
    tile.entry_point = 0x4C000
    assert app.tiles[0].entry_point == 0x4C000
    # A list given to the constructor is copied: the caller's list stays the caller's.
    given = [tp.DebugSymbol(name="a", address=1)]
    app = tp.Application(debug_symbols=given)
    given.append(tp.DebugSymbol(name="b", address=2))
    assert len(app.debug_symbols) == 1
    # Assigning works with any list, and tuples are accepted by the operations too.
    app.tiles = (tp.TileImage(entry_point=0x4C000, segments=[tp.Segment(address=0x4C000, memory_size=1)]),)
    app.validate()


@pytest.mark.parametrize("data", [
    b"\x01\x02", bytearray(b"\x01\x02"), memoryview(b"\x00\x01\x02")[1:], array.array("B", [1, 2]),
], ids=["bytes", "bytearray", "memoryview", "array"])
def test_segment_data_takes_any_bytes_and_gives_bytes(data):
    segment = tp.Segment(data=data)
    assert type(segment.data) is bytes and segment.data == b"\x01\x02"
    segment.data = data
    assert type(segment.data) is bytes and segment.data == b"\x01\x02"


def test_large_segment_data_read_from_a_package_is_bytes():
    app = tp.Application(tiles=[tp.TileImage(entry_point=0x4C000, segments=[
        tp.Segment(address=0x4C000, memory_size=0x10000, data=bytes(range(256)) * 256)])])
    read = tp.Application.read(app.write())
    assert read == app and copy.deepcopy(read) == app
    data = read.tiles[0].segments[0].data
    assert type(data) is bytes and data == bytes(range(256)) * 256
    assert pickle.loads(pickle.dumps(read)) == app


# Values that cannot be fields: the error's type and message, which names the field.
CONVERSION_ERRORS = [
    ("negative", lambda a: setattr(a.tiles[0].segments[0], "address", -1), OverflowError,
     "Application.tiles[0].segments[0].address: expected an unsigned 32-bit integer, got -1"),
    ("too wide for 32 bits", lambda a: setattr(a.tiles[0], "entry_point", 1 << 32), OverflowError,
     "Application.tiles[0].entry_point: expected an unsigned 32-bit integer, got 4294967296"),
    ("too wide for 64 bits", lambda a: setattr(a.host_exchange, "command_offset", 1 << 64), OverflowError,
     "Application.host_exchange.command_offset: expected an unsigned 64-bit integer, got 18446744073709551616"),
    ("text for a number", lambda a: setattr(a.host_exchange.pages[1], "size", "8k"), TypeError,
     "Application.host_exchange.pages[1].size: expected an unsigned 64-bit integer, got str"),
    ("bool for a number", lambda a: setattr(a.tiles[0], "physical_tile", True), TypeError,
     "Application.tiles[0].physical_tile: expected an unsigned 32-bit integer, got bool"),
    ("bytes for a text", lambda a: setattr(a, "compiler_version", b"1.0"), TypeError,
     "Application.compiler_version: expected str, got bytes"),
    ("lone surrogate", lambda a: setattr(a.debug_symbols[0], "name", "\ud800"), ValueError,
     "Application.debug_symbols[0].name: the text cannot be encoded as UTF-8"),
    ("text for bytes", lambda a: setattr(a.tiles[0].segments[0], "_data", "1234"), TypeError,
     "Application.tiles[0].segments[0].data: expected bytes, got str"),
    ("unknown enumerant", lambda a: setattr(a.profile_tiles[0].steps[0], "kind", 7), ValueError,
     "Application.profile_tiles[0].steps[0].kind: 7 is not a ProfileStepKind"),
    ("wrong record in a list", lambda a: a.tiles.append(tp.Segment()), TypeError,
     "Application.tiles[1]: expected TileImage, got Segment"),
    ("number in a list of numbers", lambda a: a.host_exchange.attach_order.append(-2), OverflowError,
     "Application.host_exchange.attach_order[2]: expected an unsigned 32-bit integer, got -2"),
    ("not a list", lambda a: setattr(a, "inputs", None), TypeError,
     "Application.inputs: expected a list, got NoneType"),
    ("not a record", lambda a: setattr(a, "host_exchange", {}), TypeError,
     "Application.host_exchange: expected HostExchange, got dict"),
]


@pytest.mark.parametrize("break_it, error, message", [c[1:] for c in CONVERSION_ERRORS],
                         ids=[c[0] for c in CONVERSION_ERRORS])
def test_values_that_cannot_be_fields_name_the_field(break_it, error, message):
    app = populated_application()
    break_it(app)
    for operation in (app.write, app.validate, app.to_json):
        with pytest.raises(error) as raised:
            operation()
        assert str(raised.value) == message
