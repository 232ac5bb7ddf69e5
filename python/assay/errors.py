"""Every error the package raises on purpose, and libassay's status codes.

AssayError is the base. Each libassay status other than OK has one class
(error_for is the only place that chooses it); the package's own refusals use
the same classes, so a value refused in Python and one refused by the library
are caught alike. Classes that stand where a ValueError, TypeError,
MemoryError or OSError was raised before are also of that built-in class, so
handlers written for those keep working.
"""

from __future__ import annotations

from enum import IntEnum


class Status(IntEnum):
    """assay_status of assay.h."""

    OK = 0
    INVALID_ARGUMENT = 1  # a value out of range, a null pointer, a buffer too small
    DATA_UNAVAILABLE = 2  # xrayxsct.dat beside the library missing or damaged
    OUT_OF_MEMORY = 3
    ANALYSIS_FAILED = 4  # valid input that cannot be analysed (no lines, singular fit)
    NO_RESULT = 5  # the analysis whose result was asked for has not run
    INTERNAL_ERROR = 6
    BUSY = 7  # the analyser is in a call on another thread

    @property
    def text(self) -> str:
        """The status in words, as assay_status_name gives it."""
        return _TEXTS[self]


_TEXTS = {
    Status.OK: "ok",
    Status.INVALID_ARGUMENT: "invalid argument",
    Status.DATA_UNAVAILABLE: "atomic data unavailable",
    Status.OUT_OF_MEMORY: "out of memory",
    Status.ANALYSIS_FAILED: "analysis failed",
    Status.NO_RESULT: "no result",
    Status.INTERNAL_ERROR: "internal error",
    Status.BUSY: "analyser busy: it is in a call on another thread (one analyser per thread)",
}


class AssayError(RuntimeError):
    """Something assay was asked could not be done; the message says what and why.

    `code` is the libassay status the error stands for (a Status; None for
    errors no status describes, such as MapError) and `status` that status in
    words ("invalid argument", ...). A RuntimeError, as it has always been."""

    code: Status | None = None

    def __init__(self, message: str = "", status: str | None = None,
                 code: int | None = None):
        super().__init__(message)
        self.code = type(self).code if code is None else code
        if status is None:
            status = self.code.text if isinstance(self.code, Status) else ""
        self.status = status


class InvalidArgument(AssayError, ValueError):
    """A value refused, by the package or by libassay: out of range, unknown,
    inconsistent with another. The message names the value."""

    code = Status.INVALID_ARGUMENT


class InvalidType(InvalidArgument, TypeError):
    """An argument of the wrong kind (a text where a list of elements goes),
    or a keyword the call does not take."""


class DataUnavailable(AssayError):
    """The atomic data file beside libassay (xrayxsct.dat) is missing or damaged."""

    code = Status.DATA_UNAVAILABLE


class OutOfMemory(AssayError, MemoryError):
    """libassay, or a handle the package asked of it, found no memory."""

    code = Status.OUT_OF_MEMORY


class AnalysisFailed(AssayError):
    """Valid input that cannot be analysed (no lines in range, a singular fit)."""

    code = Status.ANALYSIS_FAILED


class NoResult(AssayError):
    """A result asked for before the analysis that makes it has run."""

    code = Status.NO_RESULT


class InternalError(AssayError):
    """A fault of libassay itself; the message is its own."""

    code = Status.INTERNAL_ERROR


class Busy(AssayError):
    """The library's analyser is in a call on another thread. Analyser
    serialises its own calls, so only a handle shared outside it meets this."""

    code = Status.BUSY


class SpectrumFileError(InvalidArgument):
    """A spectrum file that cannot be read; the message names file and line."""


class ProfileError(InvalidArgument):
    """A profile that cannot be used; the message names the file and, where
    known, the line."""


class CoefficientsFileError(InvalidArgument):
    """A coefficients file that cannot be used; the message names the file."""


class SampleFileError(InvalidArgument):
    """A layered sample's TOML file that cannot be used; the message names the
    file and, where known, the line, the layer and the key."""


class LibraryNotFound(AssayError, OSError):
    """libassay.so is not where $ASSAY_LIBRARY says, nor anywhere looked for,
    or the one found is older than this package."""


class MapError(AssayError, ValueError):
    """A map input, output or cluster that cannot be used; the message says
    which and why."""


_BY_STATUS = {cls.code: cls for cls in (InvalidArgument, DataUnavailable, OutOfMemory,
                                        AnalysisFailed, NoResult, InternalError, Busy)}


def error_for(status: int, message: str = "",
              refused: type[InvalidArgument] = InvalidArgument) -> AssayError:
    """The exception for a libassay status other than OK, with the library's
    message (the status in words when it gave none). refused: the class for
    INVALID_ARGUMENT where the caller knows better what was refused (a
    spectrum file)."""
    try:
        code = Status(status)
    except ValueError:
        # A library newer than this package may return statuses it does not know.
        return AssayError(message or f"unknown status {status}", "unknown status", status)
    cls = refused if code is Status.INVALID_ARGUMENT else _BY_STATUS[code]
    return cls(message or code.text)


def check(status: int, message=lambda: "",
          refused: type[InvalidArgument] = InvalidArgument) -> None:
    """Raises error_for(status, message(), refused) unless status is OK.
    message is called only on failure: reading the library's text is a call."""
    if status != Status.OK:
        raise error_for(status, message(), refused)
