"""wctav32: the TAV instrument library (libWcTAV32.so) for Python.

Connect, configure, acquire and log:

    import wctav32
    print(wctav32.list_ports())
    with wctav32.Instrument("/dev/ttyUSB0") as tav:
        print(tav.library_version, tav.firmware_version, tav.sensor_model)
        print(tav.rx_freqs.hertz)
        tav.log_open("survey")
        tav.run()
        for m in tav.measurements(timeout=2.0, count=100):
            print(m.sequence, m.time, m.ip, m.qd, m.fix)
        tav.stop()
        tav.log_close()

and read a recorded survey back as a pandas DataFrame:

    frame = wctav32.read_survey("survey")

Every failing library operation raises TavError, which carries the result
code (code), its TAV_* name (name) and the library's message (message).
The library's other lines go to the logger "wctav32" (logging).
"""

import math
import os
import statistics

from ._wctav32 import (  # noqa: F401  (the package's interface)
    AncillaryPar,
    BasicPar,
    CalRecord,
    CfgRecord,
    ConfigFile,
    CorrTable,
    CurrentsTable,
    Fix,
    FreqTable,
    HWPar,
    Instrument,
    Measurement,
    Measurements,
    OperPar,
    StatusRecord,
    TACPar,
    TavError,
    list_ports,
    read_config,
)
from ._wctav32 import (  # noqa: F401
    MAX_FREQS,
    SYS_CFG_ALT,
    SYS_CFG_BOOT,
    SYS_CFG_CAL,
    SYS_CFG_CALFAC,
    SYS_CFG_FACT0,
    SYS_CFG_FACT1,
    SYS_CFG_FACT2,
    SYS_CFG_TMP,
    TAV_CORR_OFFS,
    TAV_CORR_QUOT,
    TAV_ERR_BAD_ARGUMENT,
    TAV_ERR_DATA_NODE,
    TAV_ERR_FILE,
    TAV_ERR_LOG_ON,
    TAV_ERR_NO_REPLY,
    TAV_ERR_NO_RX_BUFFER,
    TAV_ERR_NO_TX_BUFFER,
    TAV_ERR_NOT_CONNECTED,
    TAV_ERR_PORT_CONFIG,
    TAV_ERR_PORT_EVENTS,
    TAV_ERR_PORT_OPEN,
    TAV_ERR_QUEUE_READY,
    TAV_ERR_QUEUES,
    TAV_ERR_THREAD,
    TAV_ERR_TOO_MANY_REPLIES,
    TAV_FREQ_RX,
    TAV_FREQ_TX,
    TAV_NO_NEW_DATA,
    TAV_OK,
    TAV_REFUSED,
)

TavError.__module__ = __name__

__all__ = [
    "AncillaryPar", "BasicPar", "CalRecord", "CfgRecord", "ConfigFile", "CorrTable", "CurrentsTable", "Fix",
    "FreqTable", "HWPar", "Instrument", "Measurement", "Measurements", "OperPar", "StatusRecord", "TACPar",
    "TavError", "list_ports", "read_config", "read_survey", "survey_paths",
]

# Fixed columns of the measurement file, as the library's logger writes them.
_EM_FIXED = ("ID", "Seq", "Line", "Mark", "EmSt", "mdtm", "PwLn")
_TRACK_HEADERS = (
    "seq,mdtm_ms,utc,latitude,longitude,quality,satellites,altitude_m,hdop,date",
    "seq,mdtm_ms,utc,latitude,longitude,quality,satellites",
)
_MAX_LINE = 16384


def survey_paths(base):
    """The measurement and track files of a survey: (BASE_em.csv, BASE_track.csv).

    base may also name the measurement file itself (".../survey_em.csv").
    """
    base = os.fspath(base)
    if base.endswith("_em.csv"):
        base = base[: -len("_em.csv")]
    return base + "_em.csv", base + "_track.csv"


def _hz_name(hz, seen):
    name = "%.0f" % hz
    seen[name] = seen.get(name, 0) + 1
    return name if seen[name] == 1 else "%s_%d" % (name, seen[name])


def _parse_em_header(line):
    fields = [f.strip() for f in line.split(",")]
    if tuple(fields[:7]) != _EM_FIXED:
        raise ValueError('no measurement file column header (it starts "ID,  Seq, Line,Mark,EmSt,  mdtm,  PwLn,")')
    rest = fields[7:]
    if rest and rest[-1] == "":
        rest = rest[:-1]
    hz = []
    if len(rest) % 2 != 0:
        raise ValueError("damaged column header: expected <n>Hz_Ip,<n>Hz_Qd pairs")
    for ip, qd in zip(rest[0::2], rest[1::2]):
        if not (ip.endswith("Hz_Ip") and qd.endswith("Hz_Qd")):
            raise ValueError('damaged column header: expected <n>Hz_Ip,<n>Hz_Qd pairs, found "%s"' % ip[:40])
        try:
            a, b = float(ip[:-5]), float(qd[:-5])
        except ValueError:
            raise ValueError('damaged column header: "%s"' % ip[:40]) from None
        if a != b or not math.isfinite(a) or a <= 0:
            raise ValueError('damaged column header: "%s"' % ip[:40])
        hz.append(a)
    if not 1 <= len(hz) <= MAX_FREQS:
        raise ValueError("column header names %d frequencies (1 to %d)" % (len(hz), MAX_FREQS))
    return hz


def _int_field(text, low, high):
    text = text.strip()
    if not text.isdigit():
        raise ValueError(text)
    value = int(text)
    if not low <= value <= high:
        raise ValueError(text)
    return value


def _float_field(text):
    value = float(text)
    if not math.isfinite(value):
        raise ValueError(text)
    return value


def _parse_em_line(line, pairs):
    fields = line.split(",")
    if len(fields) < 7 + 2 * pairs:
        raise ValueError("short line")
    _int_field(fields[0], 0, 15)
    seq = _int_field(fields[1], 0, 0xFFFFFFFF)
    survey_line = _int_field(fields[2], 0, 2**31 - 1)
    mark = _int_field(fields[3], 0, 2**31 - 1)
    _int_field(fields[4], 0, 255)
    mdtm = _int_field(fields[5], 0, 0xFFFFFFFF)
    _float_field(fields[6])
    values = [_float_field(f) for f in fields[7 : 7 + 2 * pairs]]
    return seq, survey_line, mark, mdtm, values


def _parse_track_line(line):
    f = line.split(",")
    if len(f) not in (7, 10):
        raise ValueError("field count")
    if len(f) == 7:
        f += ["", "", ""]
    seq = _int_field(f[0], 0, 0xFFFFFFFF)
    mdtm = _int_field(f[1], 0, 0xFFFFFFFF)
    quality = _int_field(f[5], 0, 9)
    satellites = _int_field(f[6], 0, 99)
    row = {"seq": seq, "mdtm_ms": mdtm, "gps_quality": quality, "satellites": satellites,
           "fix_ms": None, "lat": math.nan, "lon": math.nan, "alt_m": math.nan, "hdop": math.nan, "date": None}
    if f[2] == "" and f[3] == "" and f[4] == "":
        return row
    hh, mm, ss = f[2].split(":")
    ms = (int(hh) * 3600 + int(mm) * 60) * 1000 + round(float(ss) * 1000)
    if not (0 <= int(hh) < 24 and 0 <= int(mm) < 60 and 0 <= ms < 86400000):
        raise ValueError("time")
    lat, lon = _float_field(f[3]), _float_field(f[4])
    if abs(lat) > 90 or abs(lon) > 180:
        raise ValueError("position")
    row.update(fix_ms=ms, lat=lat, lon=lon)
    if f[7] != "":
        row["alt_m"] = _float_field(f[7])
    if f[8] != "":
        row["hdop"] = _float_field(f[8])
    if f[9] != "":
        row["date"] = f[9].strip()
    return row


def _read_lines(path):
    with open(path, "rb") as f:
        data = f.read()
    return data.decode("latin-1").replace("\r", "").split("\n")


def read_survey(base):
    """A recorded survey as a pandas DataFrame, one row per measurement.

    Reads BASE_em.csv (the library's measurement file) and BASE_track.csv
    (written by tavsurvey record, one line per measurement with the GPS fix
    that was the latest when it was logged) and joins them on the sequence
    number and instrument time. Columns, named as tavsurvey export names
    them: seq, line, mark, mdtm_ms (instrument time), time_utc (the
    measurement's UTC time: instrument time less the median clock offset of
    the fixes; NaT without a dated fix), lat, lon, alt_m, gps_quality,
    satellites, hdop (of that latest fix, not interpolated: tavsurvey export
    places each measurement between the fixes), then I_<Hz> and Q_<Hz> per
    receive frequency in ppm. A survey without a track file has the
    measurement columns only.

    Damaged lines are skipped; their counts are in frame.attrs
    ("damaged_em", "damaged_track", "unmatched"), with the frequencies
    ("frequencies_hz") and the files read ("files"). Raises ValueError for a
    missing column header or a file without measurements, OSError when the
    measurement file cannot be read.
    """
    import pandas as pd

    em_path, track_path = survey_paths(base)
    lines = _read_lines(em_path)
    header_at = next((i for i, line in enumerate(lines) if line.strip() != ""), None)
    if header_at is None:
        raise ValueError("%s: empty measurement file" % em_path)
    hz = _parse_em_header(lines[header_at])
    seen = {}
    names = [_hz_name(h, seen) for h in hz]

    rows, damaged_em = [], 0
    for line in lines[header_at + 1 :]:
        if line.strip() == "":
            continue
        if len(line) > _MAX_LINE:
            damaged_em += 1
            continue
        try:
            rows.append(_parse_em_line(line, len(hz)))
        except ValueError:
            damaged_em += 1
    if not rows:
        raise ValueError("%s: no measurement" % em_path)

    columns = {"seq": [r[0] for r in rows], "line": [r[1] for r in rows], "mark": [r[2] for r in rows],
               "mdtm_ms": [r[3] for r in rows]}
    for k, name in enumerate(names):
        columns["I_" + name] = [r[4][2 * k] for r in rows]
        columns["Q_" + name] = [r[4][2 * k + 1] for r in rows]
    em = pd.DataFrame(columns)
    em["seq"] = em["seq"].astype("uint32")
    em["mdtm_ms"] = em["mdtm_ms"].astype("uint32")
    files = [em_path]

    damaged_track = unmatched = 0
    if os.path.exists(track_path):
        files.append(track_path)
        track_lines = _read_lines(track_path)
        if not track_lines or track_lines[0].strip() not in _TRACK_HEADERS:
            raise ValueError("%s: no track file header" % track_path)
        track = []
        for line in track_lines[1:]:
            if line.strip() == "":
                continue
            try:
                track.append(_parse_track_line(line))
            except (ValueError, IndexError):
                damaged_track += 1
        frame = _join_track(pd, em, track)
        unmatched = int(frame["gps_quality"].isna().sum())
    else:
        frame = em

    order = ["seq", "line", "mark", "mdtm_ms", "time_utc", "lat", "lon", "alt_m", "gps_quality", "satellites", "hdop"]
    fixed = [c for c in order if c in frame.columns]
    frame = frame[fixed + [c for c in frame.columns if c.startswith(("I_", "Q_"))]]
    frame.attrs.update(damaged_em=damaged_em, damaged_track=damaged_track, unmatched=unmatched,
                       frequencies_hz=hz, files=files)
    return frame


def _join_track(pd, em, track):
    """em joined with the track rows on (seq, mdtm_ms), and time_utc."""
    columns = ["seq", "mdtm_ms", "fix_ms", "lat", "lon", "alt_m", "gps_quality", "satellites", "hdop", "date"]
    tr = pd.DataFrame(track, columns=columns)
    tr["seq"] = tr["seq"].astype("uint32")
    tr["mdtm_ms"] = tr["mdtm_ms"].astype("uint32")
    tr = tr.drop_duplicates(["seq", "mdtm_ms"], keep="first")
    frame = em.merge(tr, on=["seq", "mdtm_ms"], how="left", sort=False)

    # Clock offset: a fix arrives with the first measurement that carries it.
    offsets = []
    previous = None
    for mdtm, fix_ms in zip(frame["mdtm_ms"], frame["fix_ms"]):
        if fix_ms is None or (isinstance(fix_ms, float) and math.isnan(fix_ms)):
            continue
        if fix_ms != previous:
            offsets.append(int(mdtm) - int(fix_ms))
            previous = fix_ms
    dated = frame["date"].dropna()
    times = pd.Series(pd.NaT, index=frame.index, dtype="datetime64[ns, UTC]")
    if offsets and not dated.empty:
        offset = statistics.median(offsets)
        # The date is that of the first dated fix; the instrument's clock
        # carries the time over midnight.
        first = dated.index[0]
        day0 = pd.Timestamp(dated.loc[first], tz="UTC")
        day_ms = int(frame["fix_ms"].loc[first])
        ms = frame["mdtm_ms"].astype("int64") - offset
        ms = ms + 86400000 * round((day_ms - (int(frame["mdtm_ms"].loc[first]) - offset)) / 86400000)
        times = day0 + pd.to_timedelta(ms, unit="ms")
    frame["time_utc"] = times
    return frame.drop(columns=["fix_ms", "date"])
