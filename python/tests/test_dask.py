"""Scale-out: a real two-process Dask cluster gives the single-process maps exactly."""

import os
import signal

import h5py
import numpy as np
import pytest

import assay.maps as maps
from assay.maps import MapOptions, run_map
from conftest import stop_on_tile

distributed = pytest.importorskip("distributed")


def _run(path, out, **kw):
    summary = run_map(MapOptions(str(path), "spectra", str(out), elements=[26, 24, 28],
                                 png=False, progress=False, **kw))
    with h5py.File(out, "r") as f:
        found = {name: f[group][name][:] for group in ("mass_fraction", "uncertainty", "fit")
                 for name in f[group]}
        found |= {"mean/" + name: f["mean"][name][:] for name in f["mean"]}
    return summary, found


def _assert_same(a, b):
    assert a.keys() == b.keys()
    for name in a:
        assert np.array_equal(a[name], b[name], equal_nan=True), name


@pytest.fixture(scope="module")
def cluster():
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=":0", host="127.0.0.1") as cluster:
        yield cluster


@pytest.fixture(scope="module")
def faulty_map(small_map, tmp_path_factory):
    """The small map with bad counts in three pixels and a hot pixel: both
    passes of the mean leave pixels out, listed in the order they lie in."""
    path = tmp_path_factory.mktemp("faulty") / "faulty.h5"
    with h5py.File(small_map, "r") as src, h5py.File(path, "w") as f:
        data = src["spectra"][:]
        data[0, 1, 50] = np.nan
        data[1, 6, 300] = np.nan
        data[6, 7, 9] = -1
        data[5, 2, 700] = 1e12
        d = f.create_dataset("spectra", data=data, chunks=(4, 4, 2048))
        d.attrs.update(src["spectra"].attrs)
    return path


def test_cluster_map_equals_the_single_process_map(faulty_map, cluster, tmp_path,
                                                   monkeypatch):
    # Blocks of a few pixels for the mean, so the workers sum several.
    monkeypatch.setattr(maps, "READ_BYTES", 6 * 2048 * 4)
    _, single = _run(faulty_map, tmp_path / "one.h5", workers=1, tile=2)
    summary, clustered = _run(faulty_map, tmp_path / "cluster.h5", tile=2,
                              scheduler=cluster.scheduler_address)
    assert summary.analysed == 60
    with distributed.Client(cluster.scheduler_address) as client:
        # Both workers took part.
        assert len(client.nthreads()) == 2
    _assert_same(single, clustered)
    assert [tuple(p) for p in clustered["mean/excluded"]] == [
        (0, 1, maps.BAD_COUNTS), (1, 6, maps.BAD_COUNTS), (6, 7, maps.BAD_COUNTS),
        (5, 2, maps.FAR_ABOVE)]


def test_a_cluster_continues_a_map_begun_in_one_process(small_map, cluster, tmp_path,
                                                        monkeypatch):
    """Two of nine tiles done: the cluster takes the rest of the first row of
    tiles as one block and the full rows as others, each tile as a tile."""
    _, reference = _run(small_map, tmp_path / "one.h5", workers=1, tile=3)
    real, _ = stop_on_tile(monkeypatch, 3)
    out = tmp_path / "continued.h5"
    with pytest.raises(KeyboardInterrupt):
        _run(small_map, out, workers=1, tile=3)
    monkeypatch.setattr(maps, "quantify_tile", real)
    written = []
    write = maps._write_tiles
    monkeypatch.setattr(maps, "_write_tiles",
                        lambda m, grid, done: written.append(done.block) or write(m, grid, done))
    monkeypatch.setattr(maps, "TASKS_PER_WORKER", 1)  # blocks of three tiles
    _, continued = _run(small_map, out, tile=3, scheduler=cluster.scheduler_address)
    assert sorted(written) == [(0, 1, 2, 3), (1, 2, 0, 3), (2, 3, 0, 3)]
    _assert_same(reference, continued)
    # Each tile's digest went with it: continued again, the map is found whole.
    said = []
    run_map(MapOptions(str(small_map), "spectra", str(out), elements=[26, 24, 28], tile=3,
                       png=False, progress=False), log=said.append)
    assert any("9 of 9 tiles were done" in line and "other counts" not in line
               for line in said), said


@pytest.mark.parametrize("most", [1, 2, 3, 5, 7, 40])
def test_blocks_cover_each_pending_tile_once(most):
    grid = maps._Grid(rows=13, cols=9, tile=2)  # 7 x 5 tiles, the last row and column short
    done = np.random.default_rng(most).random(grid.count) < 0.3
    done[:2 * grid.across] = False  # two whole rows pending, the third not
    done[2 * grid.across] = True
    done[-grid.across:] = True  # the last row done
    blocks = list(maps._pending_blocks({"tiles_done": done.astype(np.uint8)}, grid, most))
    tiles = [i for block in blocks for i in grid.block_tiles(block)]
    assert tiles == sorted(np.flatnonzero(~done))
    assert all(len(grid.block_tiles(block)) <= most for block in blocks)
    if most >= 2 * grid.across:
        assert blocks[0] == (0, 2, 0, grid.across)


def test_a_map_survives_a_worker_killed_mid_map(small_map, tmp_path, monkeypatch):
    """One of two workers is killed as the first block of tiles comes back,
    while blocks are still running on it: they are run again elsewhere and
    the map is whole."""
    _, single = _run(small_map, tmp_path / "one.h5", workers=1, tile=2)
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=None, host="127.0.0.1") as cluster, \
            distributed.Client(cluster.scheduler_address) as client:
        pids = client.run(os.getpid)
        killed = []
        write = maps._write_tiles

        def kill_a_busy_worker_after_the_first_block(*args, **kw):
            write(*args, **kw)
            if not killed:
                busy = [w for w, keys in client.processing().items() if keys]
                killed.append((busy or sorted(pids))[0])
                os.kill(pids[killed[0]], signal.SIGKILL)

        monkeypatch.setattr(maps, "_write_tiles", kill_a_busy_worker_after_the_first_block)
        _, clustered = _run(small_map, tmp_path / "cluster.h5", tile=2,
                            scheduler=cluster.scheduler_address)
        assert killed and killed[0] not in client.nthreads()
        # Closed only once the nanny's new worker is up: closing a cluster while
        # a worker starts can wait for the start to time out.
        client.wait_for_workers(2, timeout=60)
    _assert_same(single, clustered)
