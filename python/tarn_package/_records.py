"""The record classes, built from the library's field tables.

Each record is a class with one slot per field, a keyword constructor that takes every field
(with the C++ record's default), `==` over every field in order, a repr that is the library's
diagnostic rendering, deep `copy.copy` and `copy.deepcopy`, and pickling. A field added to a
C++ record appears here without a line of Python.
"""

from __future__ import annotations

import copy
import enum
from typing import Any, Callable

from . import _tarn_package

# Field types as the extension describes them.
_U32 = "u32"
_U64 = "u64"
_STR = "str"
_BYTES = "bytes"


def _data_property(name: str, slot: str) -> property:
    """A byte-string field: stores bytes (or segment data not yet copied out of the library)
    and always gives bytes."""

    def get(self: Any) -> bytes:
        value = getattr(self, slot)
        if type(value) is not bytes:
            value = bytes(value)
            setattr(self, slot, value)
        return value

    def set(self: Any, value: Any) -> None:
        setattr(self, slot, bytes(value) if type(value) is not bytes else value)

    return property(get, set, doc=f"{name}: bytes")


def _rebuild(cls: Any, values: tuple) -> Any:
    """Unpickles a record: the class and its field values in declaration order."""
    return cls(**dict(zip(cls._field_names, values)))


class _Record:
    """What every record class shares."""

    __slots__ = ()
    _field_names: tuple[str, ...] = ()
    _slot_names: tuple[str, ...] = ()

    def __eq__(self, other: object) -> bool:
        if type(other) is not type(self):
            return NotImplemented
        for slot in self._slot_names:
            mine, theirs = getattr(self, slot), getattr(other, slot)
            if slot.startswith("_"):
                # Byte strings compare by content without being copied out first.
                mine, theirs = memoryview(mine), memoryview(theirs)
            if mine != theirs:
                return False
        return True

    __hash__ = None  # type: ignore[assignment]  # records are mutable values

    def __repr__(self) -> str:
        try:
            return _tarn_package.render(self)
        except (TypeError, ValueError, OverflowError) as error:
            # A field holds something that is not a valid value: show what there is.
            fields = ", ".join(f"{name}={getattr(self, name, None)!r}" for name in self._field_names)
            return f"{type(self).__name__}({fields}) <{error}>"

    def __reduce__(self) -> tuple[Callable[..., Any], tuple]:
        return _rebuild, (type(self), tuple(getattr(self, name) for name in self._field_names))

    def __copy__(self) -> Any:
        # A record is a value: even a shallow copy shares no list with the original.
        return copy.deepcopy(self)


def _constructor(cls_name: str, fields: list[tuple[str, str, Any]], namespace: dict[str, Any]) -> Callable[..., None]:
    """Builds `__init__(self, *, field=default, ...)` as real code, so that it is fast and its
    signature names every field."""
    params, body = [], []
    for name, kind, default in fields:
        # Lists default to empty and records to their default, a new one for every instance.
        default_name = f"_default_{name}"
        namespace[default_name] = () if kind.startswith("list:") else default
        params.append(f"{name}={default_name}")
        if kind.startswith("list:"):
            body.append(f"self.{name} = list({name})")
        elif kind.startswith("record:"):
            record = kind.removeprefix("record:")
            body.append(f"self.{name} = _classes[{record!r}]() if {name} is None else {name}")
        elif kind.startswith("enum:"):
            enumeration = kind.removeprefix("enum:")
            namespace[default_name] = namespace["_enums"][enumeration](default)
            body.append(f"self.{name} = _enums[{enumeration!r}]({name})")
        elif kind == _BYTES:
            body.append(f"self._{name} = {name} if type({name}) is bytes else bytes({name})")
        else:
            body.append(f"self.{name} = {name}")
    source = f"def __init__(self, *, {', '.join(params)}):\n" + "".join(f"    {line}\n" for line in body or ["pass"])
    exec(source, namespace)  # noqa: S102  # generated from the field tables, as dataclasses do
    init = namespace.pop("__init__")
    init.__qualname__ = f"{cls_name}.__init__"
    return init


def build(
    docs: dict[str, str], bases: dict[str, type]
) -> tuple[dict[str, type], dict[str, type[enum.IntEnum]]]:
    """The record classes and enumerations of the library, registered with the extension.

    `docs` gives each class its docstring; `bases` adds a base class with operations (such as
    `Application.read`) to the records that have them.
    """
    records, enumerations = _tarn_package.describe_records()
    enums: dict[str, type[enum.IntEnum]] = {}
    for name, enumerants in enumerations.items():
        enum_class = enum.IntEnum(name, enumerants, module=__package__)  # type: ignore[misc]
        enum_class.__doc__ = docs.get(name)
        enums[name] = enum_class
    classes: dict[str, type] = {}
    namespace: dict[str, Any] = {"_classes": classes, "_enums": enums}
    for name, fields in records.items():
        field_names = tuple(field for field, _, _ in fields)
        slot_names = tuple(f"_{field}" if kind == _BYTES else field for field, kind, _ in fields)
        attributes: dict[str, Any] = {
            "__slots__": slot_names,
            "__module__": __package__,
            "__doc__": docs.get(name),
            "_field_names": field_names,
            "_slot_names": slot_names,
            "__match_args__": field_names,
            "__init__": _constructor(name, fields, namespace),
        }
        for field, kind, _ in fields:
            if kind == _BYTES:
                attributes[field] = _data_property(field, f"_{field}")
        base = bases.get(name)
        classes[name] = type(name, (base, _Record) if base else (_Record,), attributes)
    _tarn_package.register_classes(classes, enums)
    return classes, enums
