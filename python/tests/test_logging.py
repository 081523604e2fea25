"""The library's events in Python's logging."""

from __future__ import annotations

import logging

import tarn_package as tp
from conftest import minimal_application


class Recorder(logging.Handler):
    def __init__(self):
        super().__init__(level=0)
        self.records: list[logging.LogRecord] = []

    def emit(self, record):
        self.records.append(record)


def _listen(level):
    recorder = Recorder()
    tp.logger.addHandler(recorder)
    tp.logger.setLevel(level)
    return recorder


def _stop(recorder):
    tp.logger.removeHandler(recorder)
    tp.logger.setLevel(logging.NOTSET)


def test_events_reach_the_logger_with_their_fields():
    recorder = _listen(tp.TRACE)
    try:
        app = tp.Application.read(minimal_application().write())
        app.tile_image(0)
    finally:
        _stop(recorder)
    seen = [(r.levelname, r.getMessage()) for r in recorder.records]
    assert seen == [
        ("INFO", "writing application package"),
        ("INFO", "application package written"),
        ("INFO", "reading application package"),
        ("INFO", "application package read"),
        ("TRACE", "reconstructing tile image"),
    ]
    read, image = recorder.records[3], recorder.records[4]
    assert (read.name, read.tiles, read.compiler) == ("tarn_package", 1, "0.1.0")
    assert (image.levelno, image.physical_tile, image.load_base, image.image_bytes) == (tp.TRACE, 0, "0x4c000", 8)


def test_disabled_levels_are_not_logged():
    recorder = _listen(logging.INFO)
    try:
        minimal_application().tile_image(0)
        tp.logger.setLevel(logging.WARNING)
        minimal_application().write()
    finally:
        _stop(recorder)
    assert recorder.records == []


def test_a_failing_handler_does_not_fail_the_operation(monkeypatch):
    class Failing(logging.Handler):
        def emit(self, record):
            raise RuntimeError("handler broke")

    unraisable = []
    monkeypatch.setattr("sys.unraisablehook", unraisable.append)
    handler = Failing()
    tp.logger.addHandler(handler)
    tp.logger.setLevel(logging.INFO)
    try:
        assert tp.Application.read(minimal_application().write()) == minimal_application()
    finally:
        tp.logger.removeHandler(handler)
        tp.logger.setLevel(logging.NOTSET)
    assert unraisable and isinstance(unraisable[0].exc_value, RuntimeError)


def test_failures_are_not_logged():
    recorder = _listen(tp.TRACE)
    try:
        try:
            tp.Application().write()
        except tp.InvalidError:
            pass
    finally:
        _stop(recorder)
    assert recorder.records == []
