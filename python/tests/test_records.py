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


# Values that cannot be fields: refused when they are set, with the error's type and a message
# naming the field, and the record left as it was.
CONVERSION_ERRORS = [
    ("negative", lambda a: setattr(a.tiles[0].segments[0], "address", -1), OverflowError,
     "Segment.address: expected an unsigned 32-bit integer, got -1"),
    ("too wide for 32 bits", lambda a: setattr(a.tiles[0], "entry_point", 1 << 32), OverflowError,
     "TileImage.entry_point: expected an unsigned 32-bit integer, got 4294967296"),
    ("too wide for 64 bits", lambda a: setattr(a.host_exchange, "command_offset", 1 << 64), OverflowError,
     "HostExchange.command_offset: expected an unsigned 64-bit integer, got 18446744073709551616"),
    ("a long number is cut short", lambda a: setattr(a.host_exchange, "command_offset", 10 ** 50), OverflowError,
     "HostExchange.command_offset: expected an unsigned 64-bit integer, got 100000000000000000000000… (51 digits)"),
    ("a huge number is not shown", lambda a: setattr(a.host_exchange, "command_offset", 10 ** 5000), OverflowError,
     "HostExchange.command_offset: expected an unsigned 64-bit integer, got an integer too long to show"),
    ("text for a number", lambda a: setattr(a.host_exchange.pages[1], "size", "8k"), TypeError,
     "HostPage.size: expected an unsigned 64-bit integer, got 'str'"),
    ("float for a number", lambda a: setattr(a.tiles[0].segments[0], "address", 1.5), TypeError,
     "Segment.address: expected an unsigned 32-bit integer, got 'float'"),
    ("bool for a number", lambda a: setattr(a.tiles[0], "physical_tile", True), TypeError,
     "TileImage.physical_tile: expected an unsigned 32-bit integer, got 'bool'"),
    ("bytes for a text", lambda a: setattr(a, "compiler_version", b"1.0"), TypeError,
     "Application.compiler_version: expected a str, got 'bytes'"),
    ("lone surrogate", lambda a: setattr(a.debug_symbols[0], "name", "\ud800"), ValueError,
     "DebugSymbol.name: the text cannot be encoded as UTF-8"),
    ("text for bytes", lambda a: setattr(a.tiles[0].segments[0], "data", "1234"), TypeError,
     "Segment.data: expected a bytes-like object, got 'str'"),
    ("a count for bytes", lambda a: setattr(a.tiles[0].segments[0], "data", 3), TypeError,
     "Segment.data: expected a bytes-like object, got 'int'"),
    ("unknown enumerant", lambda a: setattr(a.profile_tiles[0].steps[0], "kind", 7), ValueError,
     "ProfileStep.kind: 7 is not a ProfileStepKind"),
    ("the other enumeration", lambda a: setattr(a.profile_tiles[0].steps[0], "kind",
                                                tp.ProfileExchangeActivityKind.Send), TypeError,
     "ProfileStep.kind: expected ProfileStepKind, got 'ProfileExchangeActivityKind'"),
    ("wrong record appended", lambda a: a.tiles.append(tp.Segment()), TypeError,
     "Application.tiles: expected TileImage, got 'Segment'"),
    ("wrong record inserted", lambda a: a.tiles.insert(0, tp.Segment()), TypeError,
     "Application.tiles: expected TileImage, got 'Segment'"),
    ("wrong record stored", lambda a: a.tiles.__setitem__(0, None), TypeError,
     "Application.tiles: expected TileImage, got 'NoneType'"),
    ("wrong record in a slice", lambda a: a.tiles.__setitem__(slice(0, 1), [a.tiles[0], 3]), TypeError,
     "Application.tiles[1]: expected TileImage, got 'int'"),
    ("wrong record extended", lambda a: a.debug_symbols.extend([a.debug_symbols[0], "x"]), TypeError,
     "Application.debug_symbols[1]: expected DebugSymbol, got 'str'"),
    ("wrong record added", lambda a: a.debug_symbols.__iadd__(["x"]), TypeError,
     "Application.debug_symbols[0]: expected DebugSymbol, got 'str'"),
    ("wrong record in a list assigned", lambda a: setattr(a, "tiles", [a.tiles[0], tp.Segment()]), TypeError,
     "Application.tiles[1]: expected TileImage, got 'Segment'"),
    ("number in a list of numbers", lambda a: a.host_exchange.attach_order.append(-2), OverflowError,
     "HostExchange.attach_order: expected an unsigned 32-bit integer, got -2"),
    ("not a list", lambda a: setattr(a, "inputs", None), TypeError,
     "Application.inputs: expected a list, got 'NoneType'"),
    ("a text for a list", lambda a: setattr(a.outputs[0], "shape", "12"), TypeError,
     "Binding.shape: expected a list, got 'str'"),
    ("not a record", lambda a: setattr(a, "host_exchange", {}), TypeError,
     "Application.host_exchange: expected HostExchange, got 'dict'"),
    ("deleting a field", lambda a: delattr(a.tiles[0], "segments"), AttributeError,
     "TileImage.segments cannot be deleted"),
    ("a field that is no field", lambda a: setattr(a, "tile", []), AttributeError,
     "'Application' object has no attribute 'tile'"),
]


@pytest.mark.parametrize("break_it, error, message", [c[1:] for c in CONVERSION_ERRORS],
                         ids=[c[0] for c in CONVERSION_ERRORS])
def test_values_that_cannot_be_fields_are_refused_when_set(break_it, error, message):
    app = populated_application()
    with pytest.raises(error) as raised:
        break_it(app)
    assert str(raised.value) == message
    assert app == populated_application()
    app.write()


@pytest.mark.parametrize("field, value, stored", [
    ("address", True and 7, 7),
    ("address", tp.ProfileStepKind.Idle, 3),  # any int, stored as a plain int
    ("memory_size", 0xFFFFFFFF, 0xFFFFFFFF),
], ids=["int", "int subclass", "widest"])
def test_numbers_are_stored_as_plain_ints(field, value, stored):
    segment = tp.Segment()
    setattr(segment, field, value)
    assert getattr(segment, field) == stored and type(getattr(segment, field)) is int


def test_enumerations_take_their_numbers_and_store_members():
    step = tp.ProfileStep()
    step.kind = 3
    assert step.kind is tp.ProfileStepKind.Idle


def test_lists_are_lists_that_check_what_goes_in():
    tile = tp.TileImage()
    assert isinstance(tile.segments, list)
    tile.segments += [tp.Segment(address=1)]
    tile.segments.extend(iter([tp.Segment(address=2)]))
    tile.segments[0:1] = [tp.Segment(address=0)]
    tile.segments.insert(0, tp.Segment(address=9))
    assert [s.address for s in tile.segments] == [9, 0, 2]
    binding = tp.Binding(shape=range(3))
    assert binding.shape == [0, 1, 2]


def test_records_made_without_their_constructor_are_refused_by_operations():
    segment = object.__new__(tp.Segment)
    with pytest.raises(AttributeError, match="Segment.address is not set"):
        segment.address
    with pytest.raises(TypeError, match="Segment.address: the field is not set"):
        copy.deepcopy(segment)
    with pytest.raises(TypeError, match=r"^Application.tiles\[0\].segments\[0\].address: the field is not set"):
        tp.Application(tiles=[tp.TileImage(segments=[segment])]).write()


def test_a_list_changed_behind_its_checks_is_refused_by_operations():
    app = populated_application()
    list.append(app.tiles, "not a tile")
    for operation in (app.write, app.validate, lambda: copy.deepcopy(app), lambda: pickle.dumps(app)):
        with pytest.raises(TypeError, match=r"Application.tiles\[1\]: expected TileImage, got 'str'"):
            operation()


def test_the_module_exports_its_own_names_only():
    public = {name for name in dir(tp) if not name.startswith("_")}
    assert public == set(tp.__all__) - {"__version__"}
    assert not {"Any", "BinaryIO", "Optional", "annotations", "logging"} & public
    assert tp.__version__.count(".") == 2 and all(part.isdigit() for part in tp.__version__.split("."))


def test_help_gives_each_field_its_meaning():
    assert tp.Segment.address.__doc__ == "address in tile memory of the segment's first byte"
    assert tp.Segment.__doc__.startswith("One stretch of a tile's memory")
    assert tp.ProfileStepKind.__doc__ == "What a tile does during a step."
    for name in tp.__all__:
        cls = getattr(tp, name)
        for field in getattr(cls, "__match_args__", ()):
            assert getattr(cls, field).__doc__, f"{name}.{field}"


class _EarlierPickle:
    """Pickles as an earlier version pickled a record: its class and its field values."""

    def __init__(self, cls, values):
        self.cls, self.values = cls, values

    def __reduce__(self):
        from tarn_package._records import _rebuild
        return _rebuild, (self.cls, self.values)


def test_pickles_of_the_earlier_form_still_load_and_are_checked():
    segment = tp.Segment(address=0x4C000, memory_size=4, data=b"\x01\x02", flags=1)
    assert pickle.loads(pickle.dumps(_EarlierPickle(tp.Segment, (0x4C000, 4, b"\x01\x02", 1)))) == segment
    # A count where bytes belong (a pickle of 81 bytes): refused instead of 2 GiB of zero bytes.
    lying = pickle.dumps(_EarlierPickle(tp.Segment, (0, 0, 1 << 31, 0)))
    with pytest.raises(TypeError, match="Segment.data: expected a bytes-like object, got 'int'"):
        pickle.loads(lying)


@pytest.mark.parametrize("change, message", [
    (lambda data: data[:-1], "it ends early"),
    (lambda data: data + b"\x00", "bytes follow the record"),
    (lambda data: b"\x09" + data[1:], "unknown form"),
    # After the form and compiler_version (length and "0.1.0"), the tiles' count claims 2^40.
    (lambda data: data[:14] + (1 << 40).to_bytes(8, "little") + data[22:],
     "a list claims more items than it holds"),
], ids=["cut short", "trailing bytes", "unknown form", "lying count"])
def test_compact_pickles_are_checked_as_they_are_decoded(change, message):
    app = populated_application()
    function, (cls, data, beside) = app.__reduce__()
    assert function(cls, data, beside) == app
    with pytest.raises(ValueError, match=f"not a pickled tarn_package record: {message}"):
        function(cls, change(data), beside)


def test_long_byte_strings_travel_beside_the_form_and_are_checked():
    segment = tp.Segment(data=bytes(range(256)) * 64)
    function, (cls, data, beside) = segment.__reduce__()
    assert beside == (segment.data,) and len(data) < 64
    assert function(cls, data, beside).data is beside[0]  # stored as it is, not copied again
    for wrong in [(), (bytearray(beside[0]),)]:
        with pytest.raises(ValueError, match="a byte string beside the record is missing"):
            function(cls, data, wrong)


def test_unknown_enumerants_in_a_pickle_are_refused():
    activity = tp.ProfileExchangeActivity(kind=tp.ProfileExchangeActivityKind.Receive, start_cycle=1, end_cycle=2)
    function, (cls, data, beside) = activity.__reduce__()
    with pytest.raises(ValueError, match="7 is not a ProfileExchangeActivityKind"):
        function(cls, data[:1] + (7).to_bytes(4, "little") + data[5:], beside)
