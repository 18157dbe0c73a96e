"""read_survey against recorded surveys: one by tavsurvey record (with its
track), one by the package's own log functions (marks and a pause)."""
import subprocess

import numpy as np
import pandas as pd
import pytest

import wctav32
from conftest import program

FIXED = ["seq", "line", "mark", "mdtm_ms", "time_utc", "lat", "lon", "alt_m", "gps_quality", "satellites", "hdop"]


@pytest.fixture
def recorded(emulator, tmp_path):
    """A 3-second survey recorded by tavsurvey from the emulator."""
    base = tmp_path / "line1"
    subprocess.run([program("tavsurvey"), "record", "--port", emulator().port, "--out", str(base), "--seconds", "3"],
                   check=True, stdout=subprocess.DEVNULL, timeout=60)
    return base


def test_read_survey_joins_measurements_and_track_as_the_export_names_them(recorded):
    frame = wctav32.read_survey(recorded)
    hz = frame.attrs["frequencies_hz"]
    names = ["%.0f" % h for h in hz]
    assert list(frame.columns) == FIXED + [p + n for n in names for p in ("I_", "Q_")]
    em_lines = [l for l in open(str(recorded) + "_em.csv", "rb").read().split(b"\n")[1:] if l.strip()]
    assert len(frame) == len(em_lines) >= 20
    assert frame.attrs["damaged_em"] == frame.attrs["damaged_track"] == frame.attrs["unmatched"] == 0
    assert frame["seq"].is_monotonic_increasing and frame["seq"].is_unique
    positioned = frame.dropna(subset=["lat"])
    assert len(positioned) > 0 and (positioned["gps_quality"] > 0).all()

    # The office export of the same survey: same stations, values and times.
    subprocess.run([program("tavsurvey"), "export", str(recorded), "--format", "csv"], check=True,
                   stdout=subprocess.DEVNULL, timeout=60)
    office = pd.read_csv(str(recorded) + ".csv")
    for column in ["seq", "line", "mark"]:
        np.testing.assert_array_equal(frame[column].to_numpy(), office[column].to_numpy(), err_msg=column)
    for n in names:
        for c in ("I_" + n, "Q_" + n):
            np.testing.assert_allclose(frame[c].to_numpy(), office[c].to_numpy(), rtol=1e-6, err_msg=c)
    timed = office["time_utc"].notna().to_numpy()
    ours = frame["time_utc"][timed]
    theirs = pd.to_datetime(office["time_utc"][timed], utc=True)
    assert len(ours) > 0
    assert (ours.reset_index(drop=True) - theirs.reset_index(drop=True)).abs().max() <= pd.Timedelta(seconds=1)


def test_read_survey_skips_damaged_lines(recorded, tmp_path):
    em, track = wctav32.survey_paths(recorded)
    good = wctav32.read_survey(recorded)
    with open(em, "ab") as f:
        f.write(b"\n 1,99999,0,0,0,notatime,0.0,1,2\n\x00\xff garbage," + b"9" * 20000)
    with open(track, "a") as f:
        f.write("1,2,25:00:00.000,1,2,1,5,,,\n")
    damaged = wctav32.read_survey(str(recorded) + "_em.csv")  # the measurement file's own name works too
    assert len(damaged) == len(good)
    assert damaged.attrs["damaged_em"] == 2 and damaged.attrs["damaged_track"] == 1


def test_read_survey_of_a_log_written_through_the_package(emulator, tmp_path):
    with wctav32.Instrument(emulator("--rate", "50").port) as tav:
        em = tav.log_open(tmp_path / "marks")
        assert em == tmp_path / "marks_em.csv"
        it = tav.measurements(timeout=2.0)
        tav.run()
        steps = {10: tav.log_mark, 20: tav.log_pause, 21: tav.log_pause, 30: tav.log_mark}
        for m in it:
            if m.sequence in steps:
                steps[m.sequence]()
            if m.sequence == 40:
                break
        tav.stop()
        tav.log_close()
    frame = wctav32.read_survey(tmp_path / "marks")
    assert "lat" not in frame.columns  # no track file
    assert list(frame["mark"].unique()) == [0, 1, 2]
    assert list(frame["line"].unique()) == [0, 1]
    with pytest.raises(ValueError):
        (tmp_path / "empty_em.csv").write_text("")
        wctav32.read_survey(tmp_path / "empty")
