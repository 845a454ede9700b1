"""The administrator's daily tools against the real orvex-smtpd: orvexctl queue (list,
show, flush, retry, del), orvexctl events --follow, and the mail log that ties a
message's identifier to its queue row."""
import json
import pathlib
import poplib
import re
import smtplib
import socket
import subprocess
import sys

import pytest

from conftest import BIN, Daemon, free_port, wait_until

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "unit" / "outbound"))
from loopback_peers import Peers  # noqa: E402

MESSAGE = b"From: Ann <ann@office.example>\r\nSubject: Quarterly figures\r\n\r\nHello.\r\n"

ZONE = {
    "grey.test": {"MX": [[10, "mx.grey.test"]]},
    "mx.grey.test": {"A": ["127.0.0.6"]},  # answers every recipient with 451
    "slow.test": {"MX": [[10, "mx.slow.test"]]},
    "mx.slow.test": {"A": ["127.0.0.7"]},  # accepts the connection and never speaks
}


@pytest.fixture
def peers(tmp_path):
    running = Peers({"zone": ZONE, "spool": str(tmp_path / "spool"),
                     "smtp": [{"ip": "127.0.0.6", "rcpt": {"carol@grey.test": "451 4.7.1 greylisted"}}]})
    silent = socket.socket()
    silent.bind(("127.0.0.7", running.smtp_port))
    silent.listen(8)
    yield running
    silent.close()
    running.stop()


def queue(install, *args):
    return install.ctl("queue", *args, check=False)


def test_queue_events_and_mail_log(mail_office, peers, tmp_path):
    install = mail_office.install
    (install.root / "System.snm").write_text(f"[DNS Server]\n127.0.0.1:{peers.dns_port}=1\n[Resolver]\n"
                                             f"HostServers=N\n[Delivery]\nSmtpPort={peers.smtp_port}\n")
    smtpd = mail_office.start(Auth="N", SenderFiltered="N", FirstTry="600")
    follow_out = open(tmp_path / "follow.jsonl", "w+")
    follow = subprocess.Popen([str(BIN / "orvexctl"), "--root", str(install.root), "events", "--follow", "--send",
                               "--failed", "--json"], stdout=follow_out, stderr=subprocess.STDOUT, text=True)
    try:
        with smtplib.SMTP("127.0.0.1", mail_office.port, timeout=10) as client:
            client.sendmail("ann@office.example", ["carol@grey.test", "dave@slow.test"], MESSAGE)
            code, _ = client.noop()
            assert code == 250

        # The mail log names the client, the envelope and each copy's identifier.
        accepted = [line for line in smtpd.log().splitlines() if "accepted client=127.0.0.1" in line]
        assert len(accepted) == 1, smtpd.log()
        assert "from=<ann@office.example> to=<carol@grey.test>,<dave@slow.test> size=" in accepted[0]
        ids = dict((rcpt, msg_id) for msg_id, rcpt in re.findall(r"(\S+)=<([^>]+)>", accepted[0].split("ids: ")[1]))
        grey, slow = ids["carol@grey.test"], ids["dave@slow.test"]

        listing = json.loads(queue(install, "list", "--json").stdout)
        assert {(m["id"], m["recipient"], m["sender"], m["attempts"], m["subject"]) for m in listing} == {
            (grey, "carol@grey.test", "ann@office.example", 0, "Quarterly figures"),
            (slow, "dave@slow.test", "ann@office.example", 0, "Quarterly figures")}
        shown = json.loads(queue(install, "show", grey, "--json").stdout)
        assert shown["id"] == grey and "Subject: Quarterly figures" in shown["headers"]
        assert shown["headers"][0].startswith("Received: from 127.0.0.1 by Orvex4604; ")
        assert grey in queue(install, "list").stdout

        # The first-try pass (every 15 s): greylisted counts twice and waits for the
        # retry pass (FirstTry 600 minutes); the silent exchanger holds its worker.
        held = lambda: mail_office.rows("SELECT tSending FROM aOutMsg WHERE tMsgID = ?", (slow,)) == [(1,)]
        attempts = lambda: mail_office.rows("SELECT tSendTime FROM aOutMsg WHERE tMsgID = ?", (grey,))[0][0]
        assert wait_until(lambda: attempts() == 2 and held(), timeout=40)
        assert wait_until(lambda: f"delivery id={grey} to=<carol@grey.test> host=mx.grey.test kept: " in smtpd.log())

        # events --follow printed the failure as the service wrote it.
        def followed():
            follow_out.seek(0)
            return [json.loads(line) for line in follow_out.read().splitlines()]
        assert wait_until(lambda: len(followed()) == 1)
        event = followed()[0]
        assert (event["category"], event["success"], event["recipient"], event["subject"]) == (
            "send", False, "carol@grey.test", "Quarterly figures")
        assert "greylisted" in event["detail"]

        # A held message cannot be deleted; flush and retry make the service try at once.
        refused = queue(install, "del", slow)
        assert refused.returncode == 1 and "being delivered" in refused.stderr
        assert (install.data / slow).exists()
        assert queue(install, "flush").returncode == 0
        assert wait_until(lambda: attempts() == 4, timeout=10)
        assert queue(install, "retry", grey).returncode == 0
        assert wait_until(lambda: attempts() == 6, timeout=10)
        assert wait_until(lambda: len(followed()) == 3)
        assert queue(install, "retry", slow).returncode == 1

        assert queue(install, "del", grey).returncode == 0
        assert not (install.data / grey).exists()
        assert mail_office.rows("SELECT tMsgID FROM aOutMsg") == [(slow,)]
        missing = queue(install, "del", grey)
        assert missing.returncode == 2 and "no queued message" in missing.stderr
    finally:
        follow.terminate()
        follow.wait(10)
        follow_out.close()
    assert smtpd.proc.poll() is None


def test_events_filters_and_json_of_legacy_bytes(install):
    with __import__("sqlite3").connect(install.db) as db:
        rows = [("2026-01-05 10:00:00", "a@x.example", "b@y.example", "Hi", 1, 0, "mx.y.example"),
                ("2026-01-06 11:00:00", "", "box@office.example", "Caf\xe9".encode("latin-1"), 0, 1, "timed out"),
                ("2026-01-07 12:00:00", "", "", "", 0, 3, "disk full")]
        db.executemany("INSERT INTO aEvent (tDate, tSender, tRcpt, tSubject, tSuc, tCata, tDetail)"
                       " VALUES (?, ?, ?, ?, ?, ?, ?)", rows)
    run = lambda *args: install.ctl("events", *args).stdout.splitlines()
    assert len(run("--json")) == 3
    assert [json.loads(l)["detail"] for l in run("--json", "--failed")] == ["timed out", "disk full"]
    assert [json.loads(l)["category"] for l in run("--json", "--send", "--system")] == ["send", "system"]
    assert [json.loads(l)["detail"] for l in run("--json", "--since", "2026-01-06")] == ["timed out", "disk full"]
    assert [json.loads(l)["detail"] for l in run("--json", "--last", "1")] == ["disk full"]
    assert json.loads(run("--json", "--receive")[0])["subject"] == "Caf\ufffd"
    bad = install.ctl("events", "--since", "yesterday", check=False)
    assert bad.returncode == 2 and "--since" in bad.stderr


def test_failed_logins_are_logged_with_the_client_address(mail_office):
    smtpd = mail_office.start(Auth="Y")
    with smtplib.SMTP("127.0.0.1", mail_office.port, timeout=10) as client:
        client.ehlo("client.example")
        with pytest.raises(smtplib.SMTPAuthenticationError):
            client.login("ann@office.example", "wrong\nforged line")
    assert wait_until(lambda: "login failed: service=smtp client=127.0.0.1 user=ann@office.example" in smtpd.log())
    assert "\nforged line" not in smtpd.log()

    install = mail_office.install
    port = free_port()
    install.para("Pop3Port", str(port))
    pop3d = Daemon("orvex-pop3d", install, port)
    try:
        client = poplib.POP3("127.0.0.1", port, timeout=10)
        client.user("bob@office.example")
        with pytest.raises(poplib.error_proto):
            client.pass_("wrong")
        client.quit()
        assert wait_until(lambda: "login failed: service=pop3 client=127.0.0.1 user=bob@office.example" in pop3d.log())
    finally:
        assert pop3d.stop() == 0


def test_obj_writes_valid_json_for_legacy_bytes(install):
    with __import__("sqlite3").connect(install.db) as db:
        db.execute("INSERT INTO aDomain (tDomain) VALUES (?)", ("caf\xe9.example".encode("latin-1"),))
    proc = subprocess.run([str(BIN / "orvexctl"), "--root", str(install.root), "obj", "domains"],
                          capture_output=True, timeout=60)
    assert proc.returncode == 0
    assert "caf\ufffd.example" in json.loads(proc.stdout.decode("utf-8"))["Domains"]
