"""The exceptions of the library: one subclass of PackageError per kind of fault."""

from __future__ import annotations


class PackageError(Exception):
    """The error of every operation of the library. `str()` is the library's one-line rendering,
    such as "Invalid: application has no tiles"; the subclass says where the fault arose."""


class CapnpError(PackageError):
    """A fault of the message runtime: the bytes are not a well-formed message, or are cut
    short. `kind` is the runtime's kind of fault ("FAILED", or "OVERLOADED" when memory ran
    out) and `description` its text."""

    kind: str
    description: str


class IoError(PackageError):
    """An I/O error of the platform: `code` and `category` name the error, `description` says
    what failed. The library's own operations do not raise it."""

    code: int
    category: str
    description: str


class Utf8Error(PackageError):
    """A text of a message read is not UTF-8; the bytes before `valid_up_to` were valid."""

    valid_up_to: int


class SchemaEnumError(PackageError):
    """An enumeration field of a message read holds `value`, which is not one of its
    enumerants."""

    value: int


class InvalidError(PackageError):
    """A broken rule of the target, a refused header or version, or a number out of range;
    `message` is the rule's message, such as "application has no tiles"."""

    message: str


# The class of each kind of fault, by the library's name for it.
BY_KIND = {
    "Capnp": CapnpError,
    "Io": IoError,
    "Utf8": Utf8Error,
    "SchemaEnum": SchemaEnumError,
    "Invalid": InvalidError,
}
