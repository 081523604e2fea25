"""Every kind of PackageError, raised with its attributes and the library's rendering."""

from __future__ import annotations

import pickle

import pytest

import tarn_package as tp
from conftest import minimal_application


def _truncated_package() -> bytes:
    return minimal_application().write()[:100]


def _text_not_utf8() -> bytes:
    app = minimal_application()
    app.compiler_version = "ab\udcffcd"  # the byte 0xff, carried as an escaped surrogate
    return app.write()


def _unknown_step_kind() -> bytes:
    step = tp.ProfileStep(local_index=0x11223344, phase=0x55667788, kind=tp.ProfileStepKind.Idle)
    report = tp.ProfileReport(tiles=[tp.TileProfile(samples=[tp.CycleSample(step=step)])])
    data = bytearray(report.write())
    # The step's data section: local_index, phase, epoch, then the kind's 16 bits.
    kind_at = data.find((0x11223344).to_bytes(4, "little")) + 12
    assert data[kind_at] == 3
    data[kind_at] = 9
    return bytes(data)


ERRORS = [
    ("capnp", lambda: tp.Application.read(_truncated_package()), tp.CapnpError,
     {"kind": "FAILED"}, "Capnp: FAILED: message ends prematurely"),
    ("utf8", lambda: tp.Application.read(_text_not_utf8()), tp.Utf8Error,
     {"valid_up_to": 2}, "Utf8: invalid UTF-8, valid up to byte 2"),
    ("schema enum", lambda: tp.ProfileReport.read(_unknown_step_kind()), tp.SchemaEnumError,
     {"value": 9}, "SchemaEnum: enumerant number 9 is not in the schema"),
    ("invalid", lambda: tp.Application().validate(), tp.InvalidError,
     {"message": "application has no tiles"}, "Invalid: application has no tiles"),
    ("invalid json", lambda: tp.Application.from_json("{"), tp.InvalidError, {}, "Invalid: json: "),
]


@pytest.mark.parametrize("fail, error, attributes, rendering", [e[1:] for e in ERRORS], ids=[e[0] for e in ERRORS])
def test_each_kind_is_raised_with_its_values(fail, error, attributes, rendering):
    with pytest.raises(error) as raised:
        fail()
    assert isinstance(raised.value, tp.PackageError)
    for name, value in attributes.items():
        assert getattr(raised.value, name) == value
    assert str(raised.value).startswith(rendering)
    assert "\n" not in str(raised.value)
    copied = pickle.loads(pickle.dumps(raised.value))
    assert type(copied) is error and str(copied) == str(raised.value)


def test_capnp_error_carries_the_runtime_description():
    with pytest.raises(tp.CapnpError) as raised:
        tp.Application.read(b"")
    assert raised.value.description.startswith("message ends before its segment table")
    assert str(raised.value) == f"Capnp: {raised.value.kind}: {raised.value.description}"


def test_the_rendering_is_the_tools(tool, tmp_path):
    (tmp_path / "cut.package").write_bytes(_truncated_package())
    with pytest.raises(tp.PackageError) as raised:
        tp.Application.read((tmp_path / "cut.package").read_bytes())
    assert tool("validate", "cut.package") == f"tarn-package: cut.package: {raised.value}\n"


def test_every_kind_has_its_class():
    assert [cls.__name__ for cls in (tp.CapnpError, tp.IoError, tp.Utf8Error, tp.SchemaEnumError, tp.InvalidError)
            if issubclass(cls, tp.PackageError)] == [
        "CapnpError", "IoError", "Utf8Error", "SchemaEnumError", "InvalidError"]
