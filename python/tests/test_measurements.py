"""measurements(): order, sequence, fixes and loss accounting against tavsim."""
import threading
import time

import numpy as np

import wctav32


def _log_lines(path):
    with open(path, "rb") as f:
        return [line for line in f.read().split(b"\n")[1:] if line.strip()]


def test_measurements_in_order_without_gaps(emulator):
    with wctav32.Instrument(emulator("--rate", "10").port) as tav:
        rx = tav.rx_freqs
        it = tav.measurements(timeout=2.0, count=30)
        tav.run()
        got = list(it)
        tav.stop()
    assert [m.sequence for m in got] == list(range(1, 31))
    assert it.lost == 0 and all(m.lost == 0 for m in got)
    assert [m.record - got[0].record for m in got] == list(range(30))
    times = [m.time for m in got]
    assert times == sorted(times) and len(set(times)) == len(times)
    for m in got:
        assert m.ip.dtype == np.float32 and m.ip.shape == m.qd.shape == (len(rx.freqs),)
    assert got[-1].fix is not None and got[-1].fix.quality > 0


def test_every_record_at_full_rate(emulator, tmp_path):
    """The logger writes every record the library receives: at the emulator's
    full rate with 20 frequencies the iteration hands out each of them, in
    order, and loses none."""
    with wctav32.Instrument(emulator("--rate", "0").port) as tav:
        tav.set_freqs(0, wctav32.FreqTable(freqbase=30, freqs=list(range(10, 30))))
        em = tav.log_open(tmp_path / "full")
        it = tav.measurements(timeout=1.0)
        tav.run()
        got = []
        for m in it:
            got.append((m.sequence, m.record, m.lost, len(m.qd)))
            if len(got) == 20000:
                tav.stop()
        tav.log_close()
    assert len(got) >= 20000
    assert [g[0] for g in got] == list(range(1, len(got) + 1))
    assert all(later[1] > earlier[1] for earlier, later in zip(got, got[1:]))
    assert all(g[2] == 0 and g[3] == 20 for g in got)
    assert it.lost == 0 and it.received == len(got)
    assert len(_log_lines(em)) == len(got)


def test_a_loop_that_falls_behind_learns_what_it_lost(emulator):
    """A queue of 16 and a loop that sleeps: the oldest are overwritten, and
    the sequence numbers and lost counts add up."""
    with wctav32.Instrument(emulator("--rate", "200").port) as tav:
        it = tav.measurements(timeout=1.0, capacity=16)
        tav.run()
        got = []
        for m in it:
            got.append((m.sequence, m.lost))
            if len(got) == 1:
                time.sleep(0.5)  # about 100 arrive meanwhile
            if len(got) == 40:
                break
        tav.stop()
        lost = it.lost
        it.close()
    assert lost > 0 and sum(g[1] for g in got) == lost
    previous = 0
    for sequence, gap in got:
        assert sequence == previous + gap + 1
        previous = sequence


def test_two_instruments_each_get_their_own_fixes(emulator):
    """Each Instrument's measurements carry the fixes of its own line, also
    when it is not the object the library made last."""
    first, second = emulator("--rate", "20"), emulator("--rate", "20", "--area")  # different places
    with wctav32.Instrument(first.port) as a, wctav32.Instrument(second.port) as b:
        its = [a.measurements(timeout=3.0, count=40), b.measurements(timeout=3.0, count=40)]
        a.run()
        b.run()
        results = [[], []]

        def take(k):
            results[k] = [m for m in its[k]]

        threads = [threading.Thread(target=take, args=(k,)) for k in (0, 1)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        a.stop()
        b.stop()
    for got in results:
        assert len(got) == 40
        assert got[-1].fix is not None
    assert abs(results[0][-1].fix.lat - 46.05) < 0.01
    assert abs(results[1][-1].fix.lat - 59.91) < 0.01


def test_closing_from_another_thread_ends_a_waiting_iteration(emulator):
    """No acquisition, no time-out: the iteration waits until close() ends it."""
    tav = wctav32.Instrument(emulator().port)
    it = tav.measurements(timeout=None)
    ended = threading.Event()

    def iterate():
        for _ in it:
            pass
        ended.set()

    t = threading.Thread(target=iterate)
    t.start()
    time.sleep(0.3)
    assert not ended.is_set()
    tav.close()
    assert ended.wait(5)
    t.join()
