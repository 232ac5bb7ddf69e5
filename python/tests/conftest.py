import os
import sys
from pathlib import Path

import pytest

PYTHON = Path(__file__).resolve().parents[1]
REPOSITORY = PYTHON.parent
sys.path.insert(0, str(PYTHON))

from assay import Analyser, Instrument  # noqa: E402

STEEL = {"Fe": 0.70, "Cr": 0.18, "Ni": 0.10, "Mn": 0.02}


@pytest.fixture(scope="session")
def analyser():
    return Analyser(Instrument())


@pytest.fixture(scope="session")
def steel_spectrum(analyser):
    return analyser.simulate(STEEL, channel_count=2048, gain_ev=10.0, live_time_s=100.0, seed=7)


@pytest.fixture(scope="session")
def small_map(tmp_path_factory):
    """An 8 x 8 x 2048 synthetic steel map (10 eV channels, 60 s per pixel)."""
    from assay.simmap import simulate_map
    path = tmp_path_factory.mktemp("maps") / "steel.h5"
    simulate_map(str(path), 8, 8, channels=2048, gain_ev=10.0, live_time_s=60.0, seed=3)
    return path


def subprocess_env():
    """The environment for a child Python that must find this package."""
    env = dict(os.environ)
    env["PYTHONPATH"] = str(PYTHON) + os.pathsep + env.get("PYTHONPATH", "")
    return env


def stop_on_tile(monkeypatch, n):
    """Makes the n-th tile quantified raise KeyboardInterrupt, as Ctrl-C
    would; returns the real quantify_tile and the list counting the calls."""
    import assay.maps as maps

    real = maps.quantify_tile
    calls = []

    def stops(settings, counts):
        calls.append(1)
        if len(calls) == n:
            raise KeyboardInterrupt
        return real(settings, counts)

    monkeypatch.setattr(maps, "quantify_tile", stops)
    return real, calls
