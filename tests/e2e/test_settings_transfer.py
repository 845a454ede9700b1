"""orvexctl settings export and import on a real install directory with orvex-smtpd."""
import sqlite3
import smtplib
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
