"""orvexctl settings export and import on a real install directory with orvex-smtpd."""
import sqlite3
import smtplib
import subprocess
import threading

import pytest

from conftest import BIN, free_port, wait_until


def send_until(port, acknowledged, stop):
    """Sends messages to ann one after another until stopped; notes each one that got its 250."""
    with smtplib.SMTP("127.0.0.1", port, timeout=10) as client:
        n = 0
        while not stop.is_set():
            marker = f"load-{n}"
            n += 1
            client.sendmail("x@far.example", ["ann@office.example"],
                            f"Subject: {marker}\r\n\r\nbody of {marker}\r\n".encode())
            acknowledged.append(marker)


@pytest.fixture
def smtpd_office(mail_office):
    if not (BIN / "orvex-smtpd").exists():
        pytest.skip("orvex-smtpd is not built")
    mail_office.start()
    return mail_office


def test_export_under_load_holds_every_acknowledged_message(smtpd_office, install, tmp_path):
    acknowledged, stop = [], threading.Event()
    senders = [threading.Thread(target=send_until, args=(smtpd_office.port, acknowledged, stop)) for _ in range(3)]
    for t in senders:
        t.start()
    try:
        while len(acknowledged) < 60:
            threading.Event().wait(0.05)
        before = list(acknowledged)
        target = tmp_path / "office.ovi"
        target.write_text("an older export")
        out = install.ctl("settings", "export", str(target))
        assert "Exported" in out.stdout
    finally:
        stop.set()
        for t in senders:
            t.join()
    assert len(acknowledged) > len(before)

    assert not (tmp_path / "office.ovi-wal").exists()
    copy = sqlite3.connect(f"file:{target}?mode=ro", uri=True)
    try:
        assert copy.execute("PRAGMA integrity_check").fetchall() == [("ok",)]
        subjects = {s for (s,) in copy.execute("SELECT tSubject FROM aLocalMsg")}
    finally:
        copy.close()
    assert set(before) <= subjects


def test_import_waits_for_the_services_and_refuses_foreign_files(smtpd_office, install, tmp_path):
    saved = tmp_path / "saved.ovi"
    install.ctl("settings", "export", str(saved))
    install.ctl("domain", "add", "later.example")

    # The running service holds Mail.dat: nothing is replaced.
    held = install.ctl("settings", "import", str(saved), check=False)
    assert held.returncode == 1 and "in use" in held.stderr, held.stderr
    smtpd_office.stop()

    text = tmp_path / "notes.ovi"
    text.write_text("not a database\n" * 300)
    refused = install.ctl("settings", "import", str(text), check=False)
    assert refused.returncode == 1 and "ImportFailed" in refused.stderr, refused.stderr
    assert "later.example" in install.ctl("domain", "list").stdout

    assert "Imported" in install.ctl("settings", "import", str(saved)).stdout
    assert "later.example" not in install.ctl("domain", "list").stdout
    assert "office.example" in install.ctl("domain", "list").stdout
    leftovers = [p.name for p in install.root.iterdir() if p.name.startswith(".Mail.dat.")]
    assert leftovers == []


def test_import_stops_the_services_when_told(mail_office, install, tmp_path, monkeypatch):
    if not (BIN / "orvex-smtpd").exists():
        pytest.skip("orvex-smtpd is not built")
    monkeypatch.setenv("ORVEX_SERVICE_BACKEND", "direct")
    install.para("SmtpPort", str(free_port()))
    saved = tmp_path / "saved.ovi"
    install.ctl("settings", "export", str(saved))
    install.ctl("domain", "add", "later.example")
    install.ctl("service", "start", "smtp")
    try:
        assert wait_until(lambda: install.ctl("settings", "import", str(saved), check=False).returncode == 1)
        out = install.ctl("settings", "import", "--stop-services", str(saved))
        assert "Imported" in out.stdout, out.stderr
        assert install.ctl("service", "status", "smtp", check=False).returncode == 3
    finally:
        install.ctl("service", "stop", "smtp", check=False)
    assert "later.example" not in install.ctl("domain", "list").stdout


def test_export_onto_the_live_wal_is_refused_and_mail_goes_on(smtpd_office, install, tmp_path):
    def send(marker):
        with smtplib.SMTP("127.0.0.1", smtpd_office.port, timeout=20) as client:
            client.sendmail("x@far.example", ["ann@office.example"],
                            f"Subject: {marker}\r\n\r\nbody\r\n".encode())

    send("before")
    assert (install.root / "Mail.dat-wal").exists()
    refused = install.ctl("settings", "export", str(install.root / "Mail.dat-wal"), check=False)
    assert refused.returncode != 0 and "a file of the live database" in refused.stderr, refused.stderr
    assert "Exported" not in refused.stdout
    send("after")
    copy = sqlite3.connect(f"file:{install.db}?mode=ro", uri=True)
    try:
        assert copy.execute("PRAGMA integrity_check").fetchall() == [("ok",)]
        subjects = {s for (s,) in copy.execute("SELECT tSubject FROM aLocalMsg")}
    finally:
        copy.close()
    assert {"before", "after"} <= subjects


def test_export_to_a_bare_file_name_writes_it_in_the_current_directory(install, tmp_path):
    work = tmp_path / "work"
    work.mkdir()
    proc = subprocess.run([str(BIN / "orvexctl"), "--root", str(install.root), "settings", "export", "rel.ovi"],
                          cwd=work, capture_output=True, text=True, timeout=60)
    assert proc.returncode == 0, proc.stderr
    assert "Exported rel.ovi" in proc.stdout
    copy = sqlite3.connect(f"file:{work / 'rel.ovi'}?mode=ro", uri=True)
    try:
        assert copy.execute("PRAGMA integrity_check").fetchall() == [("ok",)]
    finally:
        copy.close()
    assert [p.name for p in work.iterdir()] == ["rel.ovi"]


V4_TABLES = """
CREATE TABLE aDomain (tDomain TEXT);
CREATE TABLE aLocalbox (MailBox TEXT, LocalBox TEXT, tDomain TEXT, tPassword TEXT, Size INTEGER, SendOut INTEGER,
  Forward INTEGER, ForwardMail TEXT, Name TEXT, Gender INTEGER, Tel TEXT, Mobil TEXT, Depart TEXT, tPosition TEXT);
CREATE TABLE aInetbox (tCaption TEXT, tInetMail TEXT, tPop3Server TEXT, tUser TEXT, tPasswd TEXT, tRemain INTEGER,
  tLocalBox TEXT);
CREATE TABLE aMailGroup (tMailGroup TEXT, tMail TEXT);
CREATE TABLE aWatch (tMail TEXT);
"""


def test_import_v4_of_an_endless_view_is_refused_while_the_service_stores_mail(smtpd_office, install, tmp_path):
    old = tmp_path / "old.ov4"
    db = sqlite3.connect(old)
    db.executescript(V4_TABLES + """
        DROP TABLE aLocalbox;
        CREATE VIEW aLocalbox AS WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n)
          SELECT 'u' || i || '@office.example' AS MailBox, NULL AS LocalBox, 'office.example' AS tDomain,
                 NULL AS tPassword, 5 AS Size, 0 AS SendOut, 0 AS Forward, NULL AS ForwardMail, NULL AS Name,
                 0 AS Gender, NULL AS Tel, NULL AS Mobil, NULL AS Depart, NULL AS tPosition FROM n;""")
    db.close()
    result = {}

    def run_import():
        result["proc"] = install.ctl("settings", "import-v4", str(old), check=False)

    importer = threading.Thread(target=run_import)
    importer.start()
    try:
        # The service stores mail all the while: the import never holds Mail.dat's write lock
        # while it reads the outside file.
        with smtplib.SMTP("127.0.0.1", smtpd_office.port, timeout=30) as client:
            client.sendmail("x@far.example", ["ann@office.example"], b"Subject: during\r\n\r\nbody\r\n")
    finally:
        importer.join(timeout=90)
    proc = result["proc"]
    assert proc.returncode != 0 and "view (aLocalbox)" in proc.stderr, proc.stderr
    assert "ann@office.example" in install.ctl("mailbox", "list").stdout
