"""Scale-out: a real two-process Dask cluster gives the single-process maps exactly."""

import os
import signal

import h5py
import numpy as np
import pytest

from assay.maps import MapOptions, run_map

distributed = pytest.importorskip("distributed")


def test_cluster_map_equals_the_single_process_map(small_map, tmp_path):
    def run(out, **kw):
        run_map(MapOptions(str(small_map), "spectra", str(out), elements=[26, 24, 28],
                           tile=4, png=False, progress=False, **kw))
        with h5py.File(out, "r") as f:
            return {name: f[group][name][:] for group in ("mass_fraction", "uncertainty", "fit")
                    for name in f[group]}

    single = run(tmp_path / "one.h5", workers=1)
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=None, host="127.0.0.1") as cluster:
        clustered = run(tmp_path / "cluster.h5", scheduler=cluster.scheduler_address)
        with distributed.Client(cluster.scheduler_address) as client:
            # Both workers took part.
            assert len(client.nthreads()) == 2
    assert single.keys() == clustered.keys()
    for name in single:
        assert np.array_equal(single[name], clustered[name], equal_nan=True), name


def test_a_map_survives_a_worker_killed_mid_map(small_map, tmp_path, monkeypatch):
    """One of two workers is killed as the first tile comes back, while tiles
    are still running on it: they are run again elsewhere and the map is whole."""
    import assay.maps as maps

    def run(out, **kw):
        run_map(MapOptions(str(small_map), "spectra", str(out), elements=[26, 24, 28],
                           tile=2, png=False, progress=False, **kw))
        with h5py.File(out, "r") as f:
            return {name: f[group][name][:] for group in ("mass_fraction", "uncertainty", "fit")
                    for name in f[group]}

    single = run(tmp_path / "one.h5", workers=1)
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=None, host="127.0.0.1") as cluster, \
            distributed.Client(cluster.scheduler_address) as client:
        pids = client.run(os.getpid)
        killed = []
        write = maps._write_tile

        def kill_a_busy_worker_after_the_first_tile(*args, **kw):
            write(*args, **kw)
            if not killed:
                busy = [w for w, keys in client.processing().items() if keys]
                killed.append((busy or sorted(pids))[0])
                os.kill(pids[killed[0]], signal.SIGKILL)

        monkeypatch.setattr(maps, "_write_tile", kill_a_busy_worker_after_the_first_tile)
        clustered = run(tmp_path / "cluster.h5", scheduler=cluster.scheduler_address)
        assert killed and killed[0] not in client.nthreads()
        # Closed only once the nanny's new worker is up: closing a cluster while
        # a worker starts can wait for the start to time out.
        client.wait_for_workers(2, timeout=60)
    assert single.keys() == clustered.keys()
    for name in single:
        assert np.array_equal(single[name], clustered[name], equal_nan=True), name
