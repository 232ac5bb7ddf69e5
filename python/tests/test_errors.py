"""One error hierarchy: each libassay status has its class, and the classes
stand where ValueError, TypeError and RuntimeError were raised before, so
handlers written for those still catch them."""

import ctypes
import os
import pickle

import numpy as np
import pytest

from assay import (AnalysisFailed, Analyser, AssayError, CoefficientsFileError, DataUnavailable,
                   Instrument, InternalError, InvalidArgument, InvalidType, LibraryNotFound,
                   MapError, NoResult, OutOfMemory, ProfileError, Spectrum, SpectrumFileError,
                   Status, _lib, atomic_number)
from assay.errors import check, error_for


@pytest.mark.parametrize("status, cls", [
    (Status.INVALID_ARGUMENT, InvalidArgument),
    (Status.DATA_UNAVAILABLE, DataUnavailable),
    (Status.OUT_OF_MEMORY, OutOfMemory),
    (Status.ANALYSIS_FAILED, AnalysisFailed),
    (Status.NO_RESULT, NoResult),
    (Status.INTERNAL_ERROR, InternalError),
], ids=lambda v: v.name if isinstance(v, Status) else "")
def test_each_status_raises_its_class_with_the_library_s_words(status, cls):
    check(Status.OK, lambda: pytest.fail("the message is read only on failure"))
    with pytest.raises(cls) as caught:
        check(int(status), lambda: "why")
    e = caught.value
    assert type(e) is cls and e.code is status and str(e) == "why"
    assert e.status == status.text == _lib.lib().assay_status_name(status).decode()
    # Without a message from the library, the status in words.
    assert str(error_for(status)) == status.text


def test_a_refused_file_an_unknown_status_and_a_worker_s_error_keep_what_they_say():
    assert type(error_for(Status.INVALID_ARGUMENT, "a.msa:3: bad", SpectrumFileError)) \
        is SpectrumFileError
    assert type(error_for(Status.OUT_OF_MEMORY, "", SpectrumFileError)) is OutOfMemory
    unknown = error_for(99)
    assert type(unknown) is AssayError and unknown.code == 99
    assert str(unknown) == "unknown status 99"
    assert unknown.status == _lib.lib().assay_status_name(99).decode()
    # A tile's error comes back from a Dask worker pickled.
    for e in (unknown, MapError("m.h5: no such file"), error_for(Status.NO_RESULT, "none")):
        back = pickle.loads(pickle.dumps(e))
        assert (type(back), str(back), back.code, back.status) == (type(e), str(e), e.code,
                                                                   e.status)


def _fit_count_before_a_fit():
    a = Analyser()
    a._call(a._L.assay_fit_count, ctypes.byref(ctypes.c_size_t()))


def _map_of(path):
    from assay.maps import MapOptions, run_map
    run_map(MapOptions(str(path), "spectra", str(path) + ".out", png=False, progress=False))


def _library_at(path):
    saved = os.environ.get("ASSAY_LIBRARY")
    os.environ["ASSAY_LIBRARY"] = str(path)
    try:
        _lib.find_library()
    finally:
        if saved is None:
            del os.environ["ASSAY_LIBRARY"]
        else:
            os.environ["ASSAY_LIBRARY"] = saved


def _spectrum(path):
    from assay.spectra import read_spectrum
    read_spectrum(path)


def _coefficients(path):
    from assay.coefficients import load_coefficients
    load_coefficients(path)


# What each call raised before (the built-in class an old handler catches),
# and the class it raises now.
@pytest.mark.parametrize("call, was, now", [
    (lambda _: atomic_number("Xx"), ValueError, InvalidArgument),
    (lambda _: Spectrum(np.ones((2, 2)), 0.0, 10.0), ValueError, InvalidArgument),
    (lambda _: Analyser().simulate({"Fe": 1.0}, seed=-1), ValueError, InvalidArgument),
    (lambda _: Instrument.create(tube_voltage=30), TypeError, InvalidType),
    (lambda _: Analyser().identify(Spectrum(np.ones(64), 0.0, 10.0), exclude="Fe"), TypeError,
     InvalidType),
    (lambda d: _spectrum(d / "none.msa"), ValueError, SpectrumFileError),
    (lambda d: Instrument.from_toml(d / "none.toml"), ValueError, ProfileError),
    (lambda d: _coefficients(d / "none.json"), ValueError, CoefficientsFileError),
    (lambda d: _map_of(d / "none.h5"), ValueError, MapError),
    (lambda d: _library_at(d / "libassay.so"), OSError, LibraryNotFound),
    # The library's refusals were AssayError, a RuntimeError.
    (lambda _: Analyser(Instrument.create(tube_voltage_kv=-3.0)), RuntimeError, InvalidArgument),
    (lambda _: _fit_count_before_a_fit(), RuntimeError, NoResult),
], ids=["element", "spectrum", "seed", "instrument key", "exclude text", "spectrum file",
        "profile", "coefficients", "map", "library path", "library refusal",
        "library no result"])
def test_errors_are_of_their_class_and_of_the_built_in_class_raised_before(tmp_path, call, was,
                                                                             now):
    with pytest.raises(was) as caught:
        call(tmp_path)
    assert type(caught.value) is now and isinstance(caught.value, AssayError)
