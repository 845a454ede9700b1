"""The services killed with SIGKILL in the middle of their work: a message that got its
250 is never lost, no row is left without its file, and POP3 never loses a message
that no client asked to delete."""
import poplib
import random
import signal
import smtplib
import sqlite3
import threading
import time

from conftest import Mailboxes, start_on_own_port

SENDERS = 6
ROUNDS = 4


def message(marker: str) -> bytes:
    return (f"Subject: {marker}\r\nMessage-ID: <{marker}@client.example>\r\n\r\n"
            f"body of {marker}\r\n.starts with a period\r\n").encode() + b"x" * 200 + b"\r\n"


def send_until_refused(port, name, acknowledged, stop):
    """Sends messages one after another until the server goes away; records each one
    that got its 250."""
    n = 0
    while not stop.is_set():
        try:
            with smtplib.SMTP("127.0.0.1", port, timeout=10) as client:
                while not stop.is_set():
                    marker = f"{name}-{n}"
                    n += 1
                    client.sendmail("x@far.example", ["ann@office.example"], message(marker))
                    acknowledged.append(marker)
        except (OSError, smtplib.SMTPException):
            return


def kill_while_working(daemon, workers, rng):
    """Runs each worker(stop) on a thread of its own, kills the daemon with SIGKILL at
    a random moment, then lets the workers end."""
    stop = threading.Event()
    threads = [threading.Thread(target=work, args=(stop,)) for work in workers]
    for t in threads:
        t.start()
    time.sleep(rng.uniform(0.4, 1.2))
    daemon.proc.send_signal(signal.SIGKILL)
    daemon.proc.wait()
    stop.set()
    for t in threads:
        t.join(30)
        assert not t.is_alive()


def message_files(office):
    return {p.name for p in office.install.data.iterdir() if p.is_file() and p.name.endswith(".orvex")}


def test_smtpd_killed_under_load_loses_no_acknowledged_message(mail_office):
    mail_office.install.ctl("mailbox", "set", "ann@office.example", "--size", "200")
    acknowledged = []
    rng = random.Random(7)
    for round_ in range(ROUNDS):
        smtpd = mail_office.start(Auth="N")
        kill_while_working(smtpd, [lambda stop, i=i: send_until_refused(smtpd.port, f"r{round_}s{i}", acknowledged,
                                                                         stop) for i in range(SENDERS)], rng)
        mail_office.smtpd = None
    assert len(acknowledged) > 50

    # A new start sweeps what the kills left: no temporary file stays, and message
    # files without a row are moved aside, not deleted.
    mail_office.start(Auth="N")
    mail_office.stop()
    data = mail_office.install.data
    assert not [p for p in data.iterdir() if p.name.startswith(".orvex-tmp-")]
    rows = {msg_id for (msg_id,) in mail_office.rows("SELECT tMsgID FROM aLocalMsg")}
    assert message_files(mail_office) == rows, "every row has its file and every file its row"

    # Every acknowledged message reads back over POP3 byte for byte.
    pop3d = start_on_own_port("orvex-pop3d", mail_office.install)
    try:
        client = poplib.POP3("127.0.0.1", pop3d.port, timeout=30)
        client.user("ann@office.example")
        client.pass_("ann-pw")
        received = {}
        for n in range(1, client.stat()[0] + 1):
            lines = client.retr(n)[1]
            body = b"\r\n".join(lines[1:]) + b"\r\n"  # without the Received stamp
            subject = lines[1].decode().removeprefix("Subject: ")
            received[subject] = body
        client.quit()
    finally:
        assert pop3d.stop() == 0
    missing = [m for m in acknowledged if m not in received]
    assert not missing, f"{len(missing)} acknowledged messages lost, e.g. {missing[:3]}"
    for marker in acknowledged:
        assert received[marker] == message(marker), marker


def test_pop3d_killed_during_dele_and_quit_loses_no_other_message(install):
    boxes = Mailboxes(install)
    boxes.add("joe@office.example", "pw")
    texts = {}
    for i in range(300):
        text = f"Subject: m{i}\r\n\r\nmessage {i}\r\n".encode()
        texts[boxes.store("joe@office.example", text)] = text
    serving = {}  # the port of this round's pop3d, its own each round
    asked = set()  # every message some client sent DELE for
    wrong = []  # (number, the message it named, the text retrieved) when they differ
    rng = random.Random(11)

    def client_loop(stop):
        while not stop.is_set():
            try:
                client = poplib.POP3("127.0.0.1", serving["port"], timeout=10)
                client.user("joe@office.example")
                client.pass_("pw")
                numbered = {int(n): uid.decode() for n, uid in
                            (line.split() for line in client.uidl()[1])}
                for n in rng.sample(sorted(numbered), min(5, len(numbered))):
                    # The message retrieved must be the one this session numbered n.
                    text = b"\r\n".join(client.retr(n)[1]) + b"\r\n"
                    if text != texts[numbered[n]]:
                        wrong.append((n, numbered[n], text))
                    asked.add(numbered[n])
                    client.dele(n)
                client.quit()
            except (OSError, poplib.error_proto, EOFError):
                time.sleep(0.01)

    for _ in range(ROUNDS):
        pop3d = start_on_own_port("orvex-pop3d", install)
        serving["port"] = pop3d.port
        kill_while_working(pop3d, [client_loop] * 4, rng)

    with sqlite3.connect(install.db) as db:
        rows = {msg_id for (msg_id,) in db.execute("SELECT tMsgID FROM aLocalMsg")}
    assert not wrong, "a session retrieved another message than the one it numbered"
    assert asked, "the clients deleted nothing"
    assert set(texts) - asked <= rows, "a message nobody asked to delete is gone"
    for msg_id in rows:
        assert (install.data / msg_id).read_bytes() == texts[msg_id], "every row keeps its file"
