# The extension's functions are internal; the package's own stub types what it offers.
from typing import Any

def __getattr__(name: str) -> Any: ...
