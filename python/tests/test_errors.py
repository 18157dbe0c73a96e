"""Failures raise TavError with the library's result, its name and the library's own message."""
import os

import pytest

import wctav32


def _port_missing(tmp_path, emulator):
    return str(tmp_path / "no-such-tty"), None


def _permission_denied(tmp_path, emulator):
    if os.geteuid() == 0:
        pytest.skip("root opens a file of mode 000")
    path = tmp_path / "tty-without-rights"
    path.write_text("")
    path.chmod(0)
    return str(path), None


def _instrument_silent(tmp_path, emulator):
    return emulator("--silent-after", "0").port, "basic"


# case, code, name, words of the message
CASES = [
    (_port_missing, 20, "TAV_ERR_PORT_OPEN", "No such file or directory"),
    (_permission_denied, 20, "TAV_ERR_PORT_OPEN", "Permission denied"),
    (_instrument_silent, -1, "TAV_ERR_NO_REPLY", "GetSystem=-1"),
]


@pytest.mark.parametrize("case,code,name,words", CASES, ids=[c[0].__name__[1:] for c in CASES])
def test_failures_carry_code_name_and_message(tmp_path, emulator, case, code, name, words):
    port, attribute = case(tmp_path, emulator)
    with pytest.raises(wctav32.TavError) as error:
        with wctav32.Instrument(port) as tav:
            getattr(tav, attribute)
    e = error.value
    assert (e.code, e.name) == (code, name)
    assert words in e.message
    assert e.description
    assert str(e).startswith(e.operation + ": " + name)
    if code == 20:
        assert e.message.startswith("ERROR:[tav|")  # the library's own line
        assert port in e.message


def test_a_silent_instrument_refuses_rule_b_commands_by_no_reply(emulator):
    with wctav32.Instrument(emulator("--silent-after", "0").port) as tav:
        with pytest.raises(wctav32.TavError) as error:
            tav.save_set("alt")
    assert (error.value.code, error.value.name) == (99, "TAV_REFUSED+TAV_ERR_NO_REPLY")
    assert error.value.description == "no reply from the instrument within the time-out"


def test_logging_twice_is_refused_with_the_log_name(tav, tmp_path):
    tav.log_open(tmp_path / "a")
    with pytest.raises(wctav32.TavError) as error:
        tav.log_open(tmp_path / "b")
    assert (error.value.code, error.value.name) == (101, "TAV_ERR_LOG_ON")
    tav.log_close()
