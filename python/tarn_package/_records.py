"""The record classes, built from the library's field tables.

Each record is a class with one slot per field, a keyword constructor that takes every field
(with the C++ record's default), `==` over every field in order, a repr that is the library's
diagnostic rendering, deep `copy.copy` and `copy.deepcopy`, and pickling. Every field is set
through a descriptor of the extension that checks the value as the C++ field would take it, so
a record always holds values its C++ record can: `TypeError` for a wrong type, `OverflowError`
for a number outside the field's width, `ValueError` for a number that is no enumerant, each
naming the field. A list field holds a list of the field's own class, which checks what is put
into it the same way. A field added to a C++ record appears here without a line of Python.
"""

from __future__ import annotations

import enum
from collections.abc import Callable, Iterable
from typing import Any, SupportsIndex

from . import _tarn_package

# Field types as the extension describes them.
_BYTES = "bytes"


class _FieldList(list):  # type: ignore[type-arg]
    """The list of one list field: an ordinary list that checks every item put into it.

    The extension gives each field's subclass `_check_item` and `_check_items`, the field's own
    checks, and `_field`, the field's name for messages."""

    __slots__ = ()
    _check_item: Callable[[Any], Any]
    _check_items: Callable[[Iterable[Any]], list[Any]]
    _field: str

    def __init__(self, items: Iterable[Any] = ()) -> None:
        super().__init__(self._check_items(items))

    def append(self, item: Any) -> None:
        super().append(self._check_item(item))

    def insert(self, index: SupportsIndex, item: Any) -> None:
        super().insert(index, self._check_item(item))

    def extend(self, items: Iterable[Any]) -> None:
        super().extend(self._check_items(items))

    def __iadd__(self, items: Iterable[Any]) -> Any:  # type: ignore[misc]
        super().extend(self._check_items(items))
        return self

    def __setitem__(self, index: Any, value: Any) -> None:
        if isinstance(index, slice):
            super().__setitem__(index, self._check_items(value))
        else:
            super().__setitem__(index, self._check_item(value))


def _rebuild(cls: Any, values: tuple[Any, ...]) -> Any:
    """Unpickles a record pickled by an earlier version: the class and its field values in
    declaration order, checked by the constructor."""
    return cls(**dict(zip(cls._field_names, values)))


def _unpickle(cls: Any, data: bytes, beside: tuple[bytes, ...]) -> Any:
    """Unpickles a record from its compact form and the long byte strings beside it, checked as
    it is decoded."""
    return _tarn_package.unpickle_record(cls, data, beside)


class _Record:
    """What every record class shares."""

    __slots__ = ()
    _field_names: tuple[str, ...] = ()
    _slot_names: tuple[str, ...] = ()

    def __eq__(self, other: object) -> bool:
        if type(other) is not type(self):
            return NotImplemented
        return _tarn_package.records_equal(self, other)

    __hash__ = None  # type: ignore[assignment]  # records are mutable values

    def __repr__(self) -> str:
        return _tarn_package.render(self)

    def __reduce__(self) -> tuple[Callable[..., Any], tuple[Any, ...]]:
        return _unpickle, (type(self), *_tarn_package.pickle_record(self))

    def __copy__(self) -> Any:
        # A record is a value: even a shallow copy shares no list with the original.
        return _tarn_package.copy_record(self)

    def __deepcopy__(self, memo: dict[int, Any]) -> Any:
        return _tarn_package.copy_record(self)


def _constructor(cls_name: str, fields: list[tuple[str, str, Any]], namespace: dict[str, Any]) -> Callable[..., None]:
    """Builds `__init__(self, *, field=default, ...)` as real code, so that it is fast and its
    signature names every field. Each value goes through the field's descriptor."""
    params, body = [], []
    for name, kind, default in fields:
        # Lists default to empty and records to their default, a new one for every instance.
        default_name = f"_default_{name}_{cls_name}"
        if kind.startswith("list:"):
            namespace[default_name] = ()
        elif kind.startswith("enum:"):
            namespace[default_name] = namespace["_enums"][kind.removeprefix("enum:")](default)
        else:
            namespace[default_name] = default
        params.append(f"{name}={default_name}")
        if kind.startswith("record:"):
            record = kind.removeprefix("record:")
            body.append(f"self.{name} = _classes[{record!r}]() if {name} is None else {name}")
        else:
            body.append(f"self.{name} = {name}")
    source = f"def __init__(self, *, {', '.join(params)}):\n" + "".join(f"    {line}\n" for line in body or ["pass"])
    exec(source, namespace)  # noqa: S102  # generated from the field tables, as dataclasses do
    init = namespace.pop("__init__")
    init.__qualname__ = f"{cls_name}.__init__"
    return init


def build(
    bases: dict[str, type]
) -> tuple[dict[str, type], dict[str, type[enum.IntEnum]]]:
    """The record classes and enumerations of the library, registered with the extension.

    `bases` adds a base class with operations (such as `Application.read`) to the records that
    have them. Docstrings of the classes come from the library's description of the records.
    """
    records, enumerations = _tarn_package.describe_records()
    enums: dict[str, type[enum.IntEnum]] = {}
    for name, (doc, enumerants) in enumerations.items():
        enum_class = enum.IntEnum(name, enumerants, module=__package__)  # type: ignore[misc]
        enum_class.__doc__ = doc
        enums[name] = enum_class
    classes: dict[str, type] = {}
    namespace: dict[str, Any] = {"_classes": classes, "_enums": enums}
    for name, (doc, fields) in records.items():
        field_names = tuple(field for field, _, _ in fields)
        slot_names = tuple(f"_{field}" for field in field_names)
        attributes: dict[str, Any] = {
            "__slots__": slot_names,
            "__module__": __package__,
            "__doc__": doc,
            "_field_names": field_names,
            "_slot_names": slot_names,
            "__match_args__": field_names,
            "__init__": _constructor(name, fields, namespace),
        }
        for field, kind, _ in fields:
            if kind.startswith("list:") and kind != _BYTES:
                attributes[f"_{field}_list"] = type(f"_{field}_list", (_FieldList,), {
                    "__slots__": (), "__module__": __package__, "__qualname__": f"{name}._{field}_list"})
        base = bases.get(name)
        classes[name] = type(name, (base, _Record) if base else (_Record,), attributes)
    _tarn_package.register_classes(classes, enums)
    return classes, enums
