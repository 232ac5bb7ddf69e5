"""Progress and messages through logging, and the handler that shows them on
stderr as the command does.

Messages go to the "assay.<module>" loggers (assay.maps, assay.command),
progress to "assay.progress". log_to_stderr() shows them the command's way;
anything else a host configures with logging takes them as well.
"""

from __future__ import annotations

import logging
import sys
import time

log = logging.getLogger("assay.progress")

REDRAW_S = 0.2  # a bar on a terminal is redrawn at most this often
LINE_S = 10.0  # elsewhere (a log file) a line this often, so logs stay short


def _clock(seconds: float) -> str:
    seconds = int(seconds + 0.5)
    h, rest = divmod(seconds, 3600)
    m, s = divmod(rest, 60)
    return f"{h}:{m:02d}:{s:02d}" if h else f"{m:02d}:{s:02d}"


class ConsoleHandler(logging.StreamHandler):
    """assay's records on a stream (stderr unless given) as the command shows
    them: each message a line of its own; progress redrawn in place on a
    terminal, and elsewhere only its "line" records, one every LINE_S."""

    def __init__(self, stream=None):
        super().__init__(stream)
        self.setFormatter(logging.Formatter("%(message)s"))
        self._drawn = False  # a bar is on the terminal without its newline

    def terminal(self) -> bool:
        return getattr(self.stream, "isatty", lambda: False)()

    def emit(self, record: logging.LogRecord) -> None:
        kind = getattr(record, "progress", None)
        try:
            if kind is not None and self.terminal():
                self.stream.write("\r" + self.format(record) + ("\n" if kind == "end" else ""))
                self._drawn = kind != "end"
                self.flush()
                return
            if kind in ("redraw", "end"):
                return
            if self._drawn:  # a message goes under the bar, not over it
                self.stream.write("\n")
                self._drawn = False
            super().emit(record)
        except Exception:
            self.handleError(record)


def log_to_stderr(level: int = logging.INFO) -> ConsoleHandler:
    """Shows assay's messages of `level` and above, and its progress, on
    stderr as the command does. Calling it again changes nothing but the
    level (and follows sys.stderr if it was replaced)."""
    logger = logging.getLogger("assay")
    handler = next((h for h in logger.handlers if isinstance(h, ConsoleHandler)), None)
    if handler is None:
        handler = ConsoleHandler()
        logger.addHandler(handler)
    elif handler.stream is not sys.stderr:
        handler.setStream(sys.stderr)
    logger.setLevel(level)
    # The bar's redraws are DEBUG records: made only where they are drawn in place.
    log.setLevel(logging.DEBUG if handler.terminal() else logging.NOTSET)
    return handler


class Progress:
    """Done and total, rate and time left, logged to "assay.progress": an INFO
    record every LINE_S seconds and when all is done (for logs), DEBUG records
    every REDRAW_S seconds in between (for a bar redrawn in place), and a DEBUG
    record at the end. Each carries `progress`: "line", "redraw" or "end".

    When no logging is configured at all, progress asked for is shown on
    stderr as the command shows it, as logging itself shows warnings then."""

    def __init__(self, total: int, unit: str = "pixels", enabled: bool = True, done: int = 0):
        self.total = total
        self.unit = unit
        self.enabled = enabled
        self.start_done = done
        self.done = done
        self.t0 = time.monotonic()
        self._last_line = self._last_redraw = 0.0
        self._fallback = ConsoleHandler() if enabled and not log.hasHandlers() else None

    def line(self) -> str:
        elapsed = time.monotonic() - self.t0
        fresh = self.done - self.start_done
        rate = fresh / elapsed if elapsed > 0 else 0.0
        left = (self.total - self.done) / rate if rate > 0 else None
        width = 30
        filled = int(width * self.done / self.total) if self.total else width
        bar = "#" * filled + "-" * (width - filled)
        eta = _clock(left) if left is not None else "--:--"
        return (f"[{bar}] {self.done}/{self.total} {self.unit} {rate:.0f}/s "
                f"elapsed {_clock(elapsed)} left {eta}")

    def update(self, n: int) -> None:
        self.done += n
        if not self.enabled:
            return
        now = time.monotonic()
        if self.done >= self.total or now - self._last_line >= LINE_S:
            self._last_line = self._last_redraw = now
            self._emit(logging.INFO, "line")
        elif now - self._last_redraw >= REDRAW_S:
            self._last_redraw = now
            self._emit(logging.DEBUG, "redraw")

    def finish(self) -> None:
        if self.enabled:
            self._emit(logging.DEBUG, "end")

    def _emit(self, level: int, kind: str) -> None:
        if self._fallback is not None:
            self._fallback.handle(log.makeRecord(log.name, level, __file__, 0, "%s",
                                                 (self.line(),), None,
                                                 extra={"progress": kind}))
        elif log.isEnabledFor(level):
            log.log(level, "%s", self.line(), extra={"progress": kind})
