"""Connection, properties, records, configuration sets and files against tavsim."""
import copy
import threading
import time

import numpy as np
import pytest

import wctav32


def test_connect_reads_the_instrument_and_disconnects(emulator):
    port = emulator().port
    with wctav32.Instrument(port) as tav:
        assert tav.connected
        assert tav.library_version.startswith("WTAVLIB.")
        assert tav.firmware_version == "VOVIZ.230101"
        assert (tav.sensor_kind, tav.sensor_model) == (0, "TAV2")
        assert tav.status & (1 << 9) and tav.status & (1 << 11)  # battery present, external power
        assert not tav.status & 1
    assert not tav.connected
    with pytest.raises(wctav32.TavError) as closed:
        tav.basic
    assert (closed.value.code, closed.value.name) == (1, "TAV_ERR_NOT_CONNECTED")
    # The port was given back: a second connection works.
    with wctav32.Instrument(port) as again:
        assert again.firmware_version == "VOVIZ.230101"


def _changed(record, **fields):
    r = copy.copy(record)
    for name, value in fields.items():
        setattr(r, name, value)
    return r


# attribute, changes: each record sent and read back.
ROUND_TRIPS = [
    ("basic", dict(bpfiltersz=7, tavtype=0x0203, cfgname="SURVEY 23 characters long"[:23])),
    ("operating", dict(txical=0.25, bpmeansz=9, gainrx=3, opermode=2)),
    ("hardware", dict(nfs=8, fs=96000, LH=4.5e-6, powerln=50.0)),
    ("tac", dict(modelType=3, lowerLimit=500, upperLimit=48000, height=0.5)),
    ("ancillary", dict(project="FIELD-7", serialNo="000042", devname="K042")),
    ("rx_freqs", dict(freqs=[11, 33, 99, 150, 299])),
    ("tx_freqs", dict(freqs=[33, 99, 299, 400])),
    ("quotient", dict(pairs=[(1.5, 0.25), (0.75, -0.125), (1.0, 0.0)])),
    ("offset", dict(pairs=[(0.5, -0.5), (2.0, 1.0), (-1.25, 0.0)])),
]


@pytest.mark.parametrize("attribute,changes", ROUND_TRIPS, ids=[r[0] for r in ROUND_TRIPS])
def test_records_round_trip(tav, attribute, changes):
    before = getattr(tav, attribute)
    wanted = _changed(before, **changes)
    assert wanted != before
    setattr(tav, attribute, wanted)
    assert getattr(tav, attribute) == wanted


def test_records_refuse_what_does_not_fit():
    with pytest.raises(ValueError):
        wctav32.BasicPar(cfgname="x" * 24)  # 23 characters and the NUL
    with pytest.raises(ValueError):
        wctav32.FreqTable(freqs=list(range(21)))
    with pytest.raises(TypeError):
        wctav32.BasicPar(nosuchfield=1)
    table = wctav32.FreqTable(freqbase=30, freqs=[33, 99])
    np.testing.assert_array_equal(table.hertz, [990.0, 2970.0])
    assert table.to_dict() == {"freqbase": 30, "swmode": 0, "freqs": [33, 99]}


def test_configuration_sets_save_recall_delete(tav):
    original = tav.basic
    tav.basic = _changed(original, cfgname="ALTERNATIVE")
    tav.save_set("alt")
    tav.basic = _changed(original, cfgname="CHANGED")
    tav.recall_set(wctav32.SYS_CFG_ALT)
    assert tav.basic.cfgname == "ALTERNATIVE"
    tav.delete_set("alt")
    with pytest.raises(wctav32.TavError) as missing:
        tav.recall_set("alt")
    assert (missing.value.code, missing.value.name) == (102, "TAV_REFUSED+2")  # 2: no such set
    with pytest.raises(ValueError):
        tav.save_set("nosuchset")


def test_configuration_files(tav, tmp_path):
    path = tmp_path / "instrument.txt"
    tav.rx_freqs = _changed(tav.rx_freqs, freqs=[33, 99, 150, 299])
    tav.save_config(path)
    content = wctav32.read_config(path)
    assert content.config.rx == tav.rx_freqs
    assert content.config.basic == tav.basic
    assert content.ancillary == tav.ancillary
    assert tav.read_config(path) == content
    assert tav.log_write_errors == 0  # still the object the flat API serves (fixes come through it)

    tav.rx_freqs = _changed(tav.rx_freqs, freqs=[11])
    tav.load_config(path)
    assert tav.rx_freqs.freqs == [33, 99, 150, 299]


def test_reading_a_configuration_file_needs_no_instrument(tmp_path):
    missing = tmp_path / "missing.txt"
    with pytest.raises(wctav32.TavError) as error:
        wctav32.read_config(missing)
    assert (error.value.code, error.value.name, error.value.operation) == (22, "TAV_ERR_FILE", "CfgFileRead")
    assert str(missing) in error.value.message


def test_list_ports_as_the_updater_lists_them():
    ports = wctav32.list_ports()
    assert all(isinstance(d, str) and d.startswith("/dev/") and isinstance(t, str) for d, t in ports)
    assert [d for d, _ in ports] == sorted((d for d, _ in ports), key=lambda p: [int(s) if s.isdigit() else s
                                           for s in __import__("re").split(r"(\d+)", p)])


def test_other_threads_run_while_a_call_blocks(emulator):
    """A call that waits for a silent instrument (2 s) leaves the interpreter to other threads."""
    stamps = []
    done = threading.Event()

    def tick():
        while not done.is_set():
            stamps.append(time.monotonic())
            time.sleep(0.01)

    with wctav32.Instrument(emulator("--silent-after", "0").port) as tav:
        ticker = threading.Thread(target=tick)
        ticker.start()
        start = time.monotonic()
        with pytest.raises(wctav32.TavError):
            tav.basic
        end = time.monotonic()
        done.set()
        ticker.join()
    assert end - start > 1.0
    inside = [s for s in stamps if start + 0.2 < s < end - 0.2]
    assert len(inside) > 10  # none at all if the call held the interpreter


def test_help_reads_as_a_manual():
    names = [n for n in wctav32.__all__ if not n.startswith("_")]
    for name in names:
        assert getattr(wctav32, name).__doc__, name
    for name, member in vars(wctav32.Instrument).items():
        if not name.startswith("_"):
            assert member.__doc__, name
