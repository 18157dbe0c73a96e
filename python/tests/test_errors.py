"""Failures raise TavError with the library's result, its name and the library's own message."""
import json
import os
import subprocess
import sys
import tempfile

import pytest

import wctav32


def _port_missing(tmp_path, emulator):
    return str(tmp_path / "no-such-tty"), None


def _permission_denied(tmp_path, emulator):
    path = tmp_path / "tty-without-rights"
    path.write_text("")
    path.chmod(0)
    return str(path), None


# Root opens a file of mode 000: the same connection as the user nobody.
_AS_NOBODY = """
import json, sys, wctav32
try:
    wctav32.Instrument(sys.argv[1])
except wctav32.TavError as e:
    print(json.dumps([e.code, e.name, e.message, e.description, str(e), e.operation]))
"""


def test_permission_denied_as_another_user():
    if os.geteuid() != 0:
        pytest.skip("covered by test_failures_carry_code_name_and_message")
    folder = tempfile.mkdtemp(prefix="tav-rights-")
    try:
        os.chmod(folder, 0o755)
        path = os.path.join(folder, "tty-without-rights")
        open(path, "w").close()
        os.chmod(path, 0)
        env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
        out = subprocess.run(["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", sys.executable,
                              "-c", _AS_NOBODY, path], capture_output=True, text=True, env=env, timeout=60)
    finally:
        subprocess.run(["rm", "-rf", folder])
    assert out.returncode == 0, out.stderr
    code, name, message, description, text, operation = json.loads(out.stdout)
    assert (code, name) == (20, "TAV_ERR_PORT_OPEN")
    assert "Permission denied" in message and message.startswith("ERROR:[tav|") and path in message
    assert description and text.startswith(operation + ": " + name)


def _instrument_silent(tmp_path, emulator):
    return emulator("--silent-after", "0").port, "basic"


# case, code, name, words of the message
CASES = [
    (_port_missing, 20, "TAV_ERR_PORT_OPEN", "No such file or directory"),
    (_instrument_silent, -1, "TAV_ERR_NO_REPLY", "GetSystem=-1"),
]
if os.geteuid() != 0:
    CASES.append((_permission_denied, 20, "TAV_ERR_PORT_OPEN", "Permission denied"))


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
