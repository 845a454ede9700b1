"""What the shipped units, drop-in and fail2ban filter promise, checked with the tools
that read them: the journal's fields as systemd files the services' standard error,
fail2ban-regex, systemd-analyze."""
import configparser
import datetime
import pathlib
import re
import shutil
import subprocess

import pytest

from test_login_brake import matched_addresses

HERE = pathlib.Path(__file__).resolve().parent
PACKAGING = HERE.parents[1] / "packaging"
FILTER = PACKAGING / "fail2ban" / "orvex.conf"
UNITS = ("orvex-smtpd", "orvex-pop3d")
# syslog's facility numbers of the names a unit's SyslogFacility= takes.
FACILITIES = {"kern": 0, "user": 1, "mail": 2, "daemon": 3, "auth": 4, "syslog": 5}


def unit_setting(unit, name, default=None):
    values = [line.split("=", 1)[1].strip() for line in (PACKAGING / f"{unit}.service.in").read_text().splitlines()
              if line.startswith(name + "=")]
    return values[-1] if values else default


def journal_records():
    """The fixture's entries (`journalctl -o export` fields), each service's with the
    facility the journal gives its standard error: the unit's SyslogFacility, daemon
    when it sets none."""
    text = (HERE / "journal_login_failures.export").read_text()
    for unit in UNITS:
        text = text.replace(f"@{unit}@", str(FACILITIES[unit_setting(unit, "SyslogFacility", "daemon")]))
    return [dict(line.split("=", 1) for line in block.splitlines()) for block in text.strip().split("\n\n")]


def journal_match(expression, record):
    """journalctl's match: groups joined by "+" are alternatives; within a group, terms
    of one field are alternatives and terms of different fields must all hold."""
    for group in expression.split("+"):
        fields = {}
        for term in group.split():
            field, value = term.split("=", 1)
            fields.setdefault(field, set()).add(value)
        if fields and all(record.get(field) in values for field, values in fields.items()):
            return True
    return False


def as_fail2ban_reads_it(record):
    """An entry as fail2ban's systemd backend hands it to the filter: time, host,
    identifier[pid]: message."""
    when = datetime.datetime.fromtimestamp(int(record["__REALTIME_TIMESTAMP"]) / 1e6)
    return (f"{when:%b %d %H:%M:%S} {record['_HOSTNAME']} {record['SYSLOG_IDENTIFIER']}[{record['_PID']}]: "
            f"{record['MESSAGE']}")


def test_the_filter_finds_the_failed_logins_the_journal_holds(tmp_path):
    parser = configparser.RawConfigParser()
    parser.read(FILTER)
    journalmatch = parser.get("Definition", "journalmatch")
    selected = [r for r in journal_records() if journal_match(journalmatch, r)]
    assert {r["_SYSTEMD_UNIT"] for r in selected} == {f"{unit}.service" for unit in UNITS}
    lines = "\n".join(as_fail2ban_reads_it(r) for r in selected) + "\n"
    # The user name is the client's own text: a "client=" in it must not be banned.
    assert sorted(matched_addresses(lines, tmp_path)) == ["192.0.2.7", "2001:db8::7"]


def test_the_units_file_standard_error_under_mail():
    for unit in UNITS:
        assert unit_setting(unit, "SyslogFacility") == "mail", unit


def test_the_units_leave_room_for_the_default_caps():
    """POP3 serves each connection on a thread: the unit's TasksMax must hold the default
    cap and the service's own threads, or threads fail long before the cap is reached."""
    for unit, threads in (("orvex-pop3d", 500 + 32 + 8), ("orvex-smtpd", 8 + 32 + 32 + 6)):
        assert int(unit_setting(unit, "TasksMax", "0")) >= threads, unit


def exposure(units_dir, unit):
    proc = subprocess.run(["systemd-analyze", "security", "--offline=true", str(units_dir / f"{unit}.service")],
                          capture_output=True, text=True, timeout=120, env={"SYSTEMD_UNIT_PATH": f"{units_dir}:",
                                                                            "PATH": "/usr/bin:/bin"})
    found = re.search(r"Overall exposure level for \S+: ([0-9.]+)", proc.stdout)
    assert found, proc.stdout + proc.stderr
    return float(found.group(1))


@pytest.mark.skipif(not shutil.which("systemd-analyze"), reason="no systemd-analyze")
def test_the_dial_up_drop_in_keeps_the_sandbox(tmp_path):
    unit = (PACKAGING / "orvex-smtpd.service.in").read_text().replace("@CMAKE_INSTALL_FULL_SBINDIR@", "/usr/sbin")
    (tmp_path / "orvex-smtpd.service").write_text(unit)
    alone = exposure(tmp_path, "orvex-smtpd")
    (tmp_path / "orvex-smtpd.service.d").mkdir()
    shutil.copy(PACKAGING / "dialup.conf", tmp_path / "orvex-smtpd.service.d" / "dialup.conf")
    dialling = exposure(tmp_path, "orvex-smtpd")
    assert alone <= 2.0
    # Root and pppd's few privileges cost something; the sandbox itself stays.
    assert dialling <= 3.5, dialling
    drop_in = configparser.RawConfigParser(strict=False)
    drop_in.read(PACKAGING / "dialup.conf")
    assert "~" not in drop_in.get("Service", "CapabilityBoundingSet")
    assert not drop_in.has_option("Service", "ProtectSystem")
