"""orvexctl check against install directories broken in one way each: every fault is
reported and the exit status is 1; a clean directory gives 0."""
import os
import re
import sqlite3
import subprocess
import time

import pytest

from conftest import BIN, Install, free_port

HOUR_AGO = time.time() - 3600


def queue_row(install, msg_id):
    with sqlite3.connect(install.db) as db:
        db.execute("INSERT INTO aOutMsg (tMsgID, tRcpt, tSender, tDate, tSize) VALUES (?, 'x@far.example',"
                   " 'a@office.example', '2026-01-01 10:00:00', 3)", (msg_id,))


def missing_file(install):
    queue_row(install, "20260101100000001orvex.orvex")
    return "message 20260101100000001orvex.orvex has a row but no file"


def orphan_file(install):
    orphan = install.data / "20260101100000002orvex.orvex"
    orphan.write_bytes(b"Subject: lost\r\n\r\nx\r\n")
    os.utime(orphan, (HOUR_AGO, HOUR_AGO))
    return "message file 20260101100000002orvex.orvex has no row"


def unknown_key(install):
    with open(install.root / "System.snm", "a") as snm:
        snm.write("[Delivery]\nSmtpPort=25 ; fine\nSmtpPrt=25\n")
    return "unknown key SmtpPrt in [Delivery]"


def unreadable_line(install):
    with open(install.root / "System.snm", "a") as snm:
        snm.write("[DNS Server]\n192.0.2.1=1\nnot a setting\n")
    return "System.snm:5: not a key=value line: not a setting"


def bad_milter(install):
    with open(install.root / "System.snm", "a") as snm:
        snm.write("[Milter]\nrspamd=inet:127.0.0.1:11332 body=30\nspam=127.0.0.1:11332\n")
    return "[Milter] milter spam: the address is inet:HOST:PORT or unix:PATH"


def mx_cache_line(install):
    (install.root / "MailServer.snm").write_text("[rDate]\nexample.com=2026-01-05\ngarbage\n")
    return "MailServer.snm:3: not a key=value line: garbage"


def bad_number(install):
    install.ctl("para", "set", "FirstTry", "soon", "--force")
    return "parameter FirstTry must be a whole number from 0 to 10080, not 'soon'"


def unwritable_directory(install):
    install.data.chmod(0o755)  # owned by this user: others cannot write
    return "is not writable by nobody"


def missing_column(install):
    with sqlite3.connect(install.db) as db:
        db.execute("ALTER TABLE aOutMsg DROP COLUMN tSmtp")
    return "Mail.dat: column aOutMsg.tSmtp is missing"


def check(install, *args):
    conf = install.root / "orvex.conf"
    conf.write_text(f"# test\nRoot={install.root}   # here\n")
    return install.ctl("check", "--conf", str(conf), *args, check=False)


@pytest.fixture
def clean(tmp_path):
    install = Install(tmp_path / "orvex")
    install.para("SmtpPort", str(free_port()))
    install.para("Pop3Port", str(free_port()))
    install.para("ImapPort", str(free_port()))
    return install


def test_a_clean_install_passes(clean):
    proc = check(clean)
    assert proc.returncode == 0, proc.stdout
    assert "PROBLEM" not in proc.stdout and proc.stdout.endswith("all checks hold\n")
    assert re.search(r"^ok +ImapPort \d+ is free$", proc.stdout, re.M), proc.stdout


def test_the_sections_the_services_read_pass(clean):
    clean.ctl("tls", "self-signed", "--host", "localhost")
    with open(clean.root / "System.snm", "a") as snm:
        snm.write("[TLS]\nSmtpsPort=0\nPop3sPort=0\nLoginNeedsTls=N\n"
                  "[Delivery]\nRequireTls=Y\nCaFile=/etc/ssl/certs/ca-certificates.crt\n[Web]\nUnit=orvex-web.service\n")
    proc = check(clean)
    assert proc.returncode == 0, proc.stdout
    assert "System.snm: readable, every key known" in proc.stdout


@pytest.mark.parametrize("breakage", [missing_file, orphan_file, unknown_key, unreadable_line, bad_milter, mx_cache_line,
                                      bad_number,
                                      unwritable_directory, missing_column])
def test_each_fault_is_reported(clean, breakage):
    expected = breakage(clean)
    args = ("--user", "nobody") if breakage is unwritable_directory else ()
    proc = check(clean, *args)
    assert proc.returncode == 1, proc.stdout
    problems = [line for line in proc.stdout.splitlines() if line.startswith("PROBLEM ")]
    assert len(problems) == 1 and expected in problems[0], proc.stdout


def test_repair_moves_orphans_aside_and_never_deletes(clean):
    orphan_file(clean)
    fresh = clean.data / "20260101100000003orvex.orvex"  # may be a message being stored right now
    fresh.write_bytes(b"x")
    proc = check(clean, "--repair")
    assert proc.returncode == 0, proc.stdout
    moved = clean.data / "quarantine" / "20260101100000002orvex.orvex"
    assert moved.read_bytes() == b"Subject: lost\r\n\r\nx\r\n"
    assert fresh.exists()
    assert check(clean).returncode == 0


def test_a_missing_database_is_reported(tmp_path):
    proc = subprocess.run([str(BIN / "orvexctl"), "--root", str(tmp_path), "check", "--conf", str(tmp_path / "none")],
                          capture_output=True, text=True, timeout=60)
    assert proc.returncode == 1 and "PROBLEM Mail.dat: " in proc.stdout
