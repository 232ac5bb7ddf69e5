"""Messages and progress go through logging; the console handler shows them
as the command does, a bar redrawn on a terminal and lines in a log."""

import io
import logging
import re

import pytest

from assay.maps import MapOptions, run_map
from assay.progress import ConsoleHandler, Progress


class _Terminal(io.StringIO):
    def isatty(self):
        return True


@pytest.fixture
def console():
    """A ConsoleHandler on assay's logger, over a terminal or a log, removed after."""
    added = []
    assay, progress = logging.getLogger("assay"), logging.getLogger("assay.progress")
    levels = assay.level, progress.level

    def attach(stream):
        handler = ConsoleHandler(stream)
        assay.addHandler(handler)
        assay.setLevel(logging.INFO)
        progress.setLevel(logging.DEBUG if handler.terminal() else logging.NOTSET)
        added.append(handler)
        return stream

    yield attach
    for handler in added:
        assay.removeHandler(handler)
    assay.setLevel(levels[0])
    progress.setLevel(levels[1])


@pytest.mark.parametrize("stream, shown", [
    # The bar in place, the message on a line under it, the bar's last state kept.
    (_Terminal, "\r<1/3>\nhalf way\n\r<3/3>\r<3/3>\n"),
    # A log: the lines only, no carriage returns and no repeated last line.
    (io.StringIO, "<1/3>\nhalf way\n<3/3>\n"),
], ids=["terminal", "log file"])
def test_progress_and_messages_on_a_terminal_and_in_a_log(console, stream, shown):
    out = console(stream())
    bar = Progress(3, "pixels")
    bar.update(1)
    logging.getLogger("assay.maps").info("half way")
    bar.update(2)
    bar.finish()
    assert re.sub(r"\[[#-]{30}\] (\d+/3) pixels \d+/s elapsed [\d:]+ left [\d:-]+", r"<\1>",
                  out.getvalue()) == shown


def test_a_map_s_messages_go_to_logging_or_to_the_callable_given(small_map, tmp_path, caplog):
    caplog.set_level(logging.INFO, logger="assay")
    options = dict(elements=[26, 24, 28], fit_only=True, png=False)
    run_map(MapOptions(str(small_map), "spectra", str(tmp_path / "a.h5"), **options))
    said = [(r.name, r.getMessage()) for r in caplog.records]
    assert any(name == "assay.maps" and text.startswith("sum of 64 pixels")
               for name, text in said)
    assert any(name == "assay.progress" and "64/64 pixels" in text for name, text in said)
    caplog.clear()
    given = []
    run_map(MapOptions(str(small_map), "spectra", str(tmp_path / "b.h5"), progress=False,
                       **options), log=given.append)
    assert any(text.startswith("sum of 64 pixels") for text in given)
    assert not caplog.records
