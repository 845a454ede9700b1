"""orvexctl para set against the parameter catalogue: a mistyped name or value never
reaches the database."""
import sqlite3

import pytest

from conftest import BIN


def stored(install, name):
    with sqlite3.connect(install.db) as db:
        row = db.execute("SELECT tValue FROM aPara WHERE tPara = ?", (name,)).fetchone()
    return row and row[0]


@pytest.mark.parametrize("name,value,stored_as", [
    ("SmtpPort", "2525", "2525"),
    ("smtpport", " 587 ", "587"),
    ("Auth", "N", "N"),
    ("SmtpMailLimit", "20000000", "20000000"),
    ("Expired", "", ""),
    ("FirstTry", "0", "0"),
    ("MailManage", "postmaster@office.example", "postmaster@office.example"),
])
def test_good_values_are_stored(install, name, value, stored_as):
    install.ctl("para", "set", name, value)
    assert stored(install, name) == stored_as


@pytest.mark.parametrize("name,value,message", [
    ("SmtpPort", "abc", "SmtpPort must be a whole number from 1 to 65535, not 'abc'"),
    ("SmtpPort", "70000", "from 1 to 65535"),
    ("Pop3Port", "", "from 1 to 65535"),
    ("Auth", "maybe", "Auth is a switch: Y or N, not 'maybe'"),
    ("SmtpMailLimit", "10MB", "SmtpMailLimit must be a whole number"),
    ("ReceiveInterval", "-1", "ReceiveInterval must be a whole number from 0"),
    ("MailDir", "/no/such/directory", "must name an existing directory"),
    ("MTAPass", "plain-secret", "para set-password MTAPass"),
    ("SmtpPortt", "25", "unknown parameter 'SmtpPortt'"),
])
def test_bad_values_and_names_are_refused(install, name, value, message):
    before = stored(install, name)
    proc = install.ctl("para", "set", name, value, check=False)
    assert proc.returncode == 2
    assert message in proc.stderr
    assert stored(install, name) == before


def test_force_stores_an_unknown_name(install):
    install.ctl("para", "set", "LocalExtra", "1", "--force")
    assert stored(install, "LocalExtra") == "1"
    described = install.ctl("para", "list", "--describe").stdout
    assert "LocalExtra=1\n    unknown to every program" in described
    assert "SmtpPort=25\n    port: port of the SMTP listener" in described


def test_set_password_enciphers_standard_input(install):
    install.ctl("para", "set-password", "mtapass", input="relay secret\n")
    value = stored(install, "MTAPass")
    clear = install.ctl("cipher", "decrypt", "--key", "settings", value).stdout.strip()
    assert clear == "relay secret"
    assert "relay secret" not in install.ctl("para", "list").stdout
    assert "MTAPass=(set)" in install.ctl("para", "list").stdout.splitlines()
    proc = install.ctl("para", "set-password", "SmtpPort", input="x\n", check=False)
    assert proc.returncode == 2 and "no password parameter" in proc.stderr


def test_console_lockout_recovery(install):
    """What the README tells a locked-out administrator: orvexctl sets a new console
    password, or turns the login off and clears the stored one."""
    install.ctl("para", "set", "AdminCheck", "Y")
    install.ctl("para", "set", "Pass", "")
    install.ctl("para", "set-password", "Pass", input="new-secret\n")
    assert stored(install, "Pass") not in ("", None, "new-secret")
    install.ctl("para", "set", "AdminCheck", "N")
    install.ctl("para", "set", "Pass", "")
    assert (stored(install, "AdminCheck"), stored(install, "Pass")) == ("N", "")
