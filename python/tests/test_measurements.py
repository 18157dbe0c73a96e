"""measurements(): order, sequence and loss accounting against tavsim."""
import numpy as np

import wctav32


def _log_lines(path):
    with open(path, "rb") as f:
        return [line for line in f.read().split(b"\n")[1:] if line.strip()]


def test_measurements_in_order_without_gaps(emulator):
    # The instrument's usual 10 a second: the poller takes every record (a
    # record is lost only when a newer one replaces it first).
    with wctav32.Instrument(emulator("--rate", "10").port) as tav:
        rx = tav.rx_freqs
        it = tav.measurements(timeout=2.0, count=30)
        tav.run()
        got = list(it)
        tav.stop()
    assert [m.sequence for m in got] == list(range(1, 31))
    assert it.lost == 0 and all(m.lost == 0 for m in got)
    times = [m.time for m in got]
    assert times == sorted(times) and len(set(times)) == len(times)
    for m in got:
        assert m.ip.dtype == np.float32 and m.ip.shape == m.qd.shape == (len(rx.freqs),)
    assert got[-1].fix is not None and got[-1].fix.quality > 0


def test_losses_at_full_rate_are_counted_exactly(emulator, tmp_path):
    """The log keeps every record: what the iterator handed out plus what it
    counted lost is what the instrument sent, and nothing is out of order."""
    with wctav32.Instrument(emulator("--rate", "0").port) as tav:
        tav.set_freqs(0, wctav32.FreqTable(freqbase=30, freqs=list(range(10, 30))))
        em = tav.log_open(tmp_path / "full")
        it = tav.measurements(timeout=0.5)
        tav.run()
        got = []
        for m in it:
            got.append((m.sequence, m.lost, m.time, len(m.qd)))
            if len(got) == 500:
                tav.stop()
        tav.log_close()
    assert len(got) >= 500
    previous_sequence, previous_time = 0, -1
    for sequence, lost, time, pairs in got:
        assert sequence == previous_sequence + lost + 1
        assert time > previous_time
        assert pairs == 20
        previous_sequence, previous_time = sequence, time
    assert it.received == got[-1][0] == len(_log_lines(em))
    assert it.lost == it.received - len(got)

