"""Three protocols on one mailbox at once, with both IMAP sessions changing the same
messages: orvex-smtpd delivering, orvex-pop3d deleting, one IMAP session moving and
flagging, the other flagging and expunging. Flags set by the two sessions on one message
both hold, a message once moved or expunged never shows again in INBOX while the others
work, and at the end every message is where the last command put it or deliberately
deleted."""
import imaplib
import re
import threading

import pytest

from conftest import BIN, start_on_own_port, wait_until
from test_imap_clients import deliver
from test_three_protocols import pop3_worker

# keep: stays in INBOX, flagged by both sessions; pop: flagged by both, deleted over POP3;
# move: moved to Trash; del: expunged.
KINDS = ("keep", "pop", "move", "del")
PER_KIND = 12


class Gone:
    """INBOX UIDs that a session has moved or expunged (acknowledged by the server), and
    every later sighting of one of them in INBOX."""

    def __init__(self):
        self.lock = threading.Lock()
        self.uids = set()
        self.by = {}
        self.returned = []

    def add(self, who, uids):
        with self.lock:
            self.uids.update(uids)
            self.by[who] = self.by.get(who, 0) + len(uids)

    def count(self, who):
        with self.lock:
            return self.by.get(who, 0)

    def snapshot(self):
        with self.lock:
            return set(self.uids)

    def check(self, who, before, listed):
        back = before & set(listed)
        if back:
            with self.lock:
                self.returned.append((who, sorted(back)))


def uid_search(client, *criteria):
    status, data = client.uid("SEARCH", *criteria)
    assert status == "OK", data
    return [int(u) for u in data[0].split()]


def joined(uids):
    return ",".join(str(u) for u in uids)


def imap_worker(port, role, done, gone, errors):
    """Works on INBOX until the sender is done, then once more. The "mover" moves the move
    messages to Trash and sets \\Flagged; the "expunger" sets \\Answered and expunges the
    del messages. Both flag keep and pop messages, which POP3 may delete meanwhile."""
    flag = "\\Flagged" if role == "mover" else "\\Answered"
    try:
        client = imaplib.IMAP4("127.0.0.1", port, timeout=30)
        client.login("bob@office.example", "bob-pw")
        assert client.select("INBOX")[0] == "OK"
        while True:
            last = done.is_set()
            before = gone.snapshot()
            gone.check(role, before, uid_search(client, "ALL"))
            flagged = uid_search(client, "OR", "SUBJECT", "keep-", "SUBJECT", "pop-")
            if flagged:
                status, data = client.uid("STORE", joined(flagged), "+FLAGS.SILENT", f"({flag})")
                assert status == "OK", data
            if role == "mover":
                uids = uid_search(client, "SUBJECT", "move-")
                if uids:
                    status, data = client.uid("MOVE", joined(uids), "Trash")
                    assert status == "OK", data
                    gone.add(role, uids)
            else:
                uids = uid_search(client, "SUBJECT", "del-")
                if uids:
                    status, data = client.uid("STORE", joined(uids), "+FLAGS.SILENT", "(\\Deleted)")
                    assert status == "OK", data
                    status, data = client.expunge()
                    assert status == "OK", data
                    gone.add(role, uids)
            if last:
                break
            done.wait(0.05)
        client.logout()
    except Exception as e:  # reported by the test
        errors.append(f"imap {role}: {e!r}")


def test_two_imap_sessions_flag_the_same_messages_while_smtp_and_pop3_work(mail_office, install):
    for name in ("orvex-smtpd", "orvex-pop3d", "orvex-imapd"):
        if not (BIN / name).exists():
            pytest.skip(f"{name} is not built")
    install.ctl("mailbox", "set", "bob@office.example", "--size", "50")
    mail_office.start()
    pop3d = start_on_own_port("orvex-pop3d", install)
    imapd = start_on_own_port("orvex-imapd", install)
    done = threading.Event()
    gone = Gone()

    def pop_deleted():
        """At least one of the pop messages delivered so far is gone (the kept ones show
        that the rows carry their subjects)."""
        def rows(kind):
            return mail_office.rows("SELECT COUNT(*) FROM aLocalMsg WHERE tRcpt = 'bob@office.example'"
                                    " AND tSubject LIKE ?", (kind + "-%",))[0][0]
        return rows("keep") > 0 and rows("pop") < PER_KIND // 2 + 1

    errors = []
    workers = [threading.Thread(target=imap_worker, args=(imapd.port, role, done, gone, errors))
               for role in ("mover", "expunger")]
    workers.append(threading.Thread(target=pop3_worker, args=(pop3d.port, done, errors)))
    first, rest = ([f"Subject: {kind}-{i}\r\n\r\n{kind} {i}\r\n".encode() for i in part for kind in KINDS]
                   for part in (range(PER_KIND // 2 + 1), range(PER_KIND // 2 + 1, PER_KIND)))
    try:
        for w in workers:
            w.start()
        deliver(mail_office, *first)
        # The others are at work while the rest of the messages are still to come.
        assert wait_until(lambda: gone.count("mover") and gone.count("expunger") and pop_deleted()), errors
        deliver(mail_office, *rest)
        done.set()
        for w in workers:
            w.join(120)
            assert not w.is_alive()
        assert not errors, errors
        assert not gone.returned, f"moved or expunged messages came back: {gone.returned}"

        client = imaplib.IMAP4("127.0.0.1", imapd.port, timeout=20)
        client.login("bob@office.example", "bob-pw")
        where = {}
        for folder in ("INBOX", "Trash"):
            client.select(folder, readonly=True)
            _, data = client.fetch("1:*", "(FLAGS BODY.PEEK[HEADER.FIELDS (SUBJECT)])")
            for part in data:
                if isinstance(part, tuple):
                    subject = part[1].decode().split(":", 1)[1].strip()
                    flags = set(re.search(rb"FLAGS \(([^)]*)\)", part[0]).group(1).decode().split())
                    assert subject not in where, f"{subject} twice"
                    where[subject] = (folder, flags - {"\\Recent", "\\Seen"})
        client.logout()
    finally:
        done.set()
        assert imapd.stop() == 0
        assert pop3d.stop() == 0
    # Kept messages carry both sessions' flags: neither STORE undid the other.
    expected = {f"keep-{i}": ("INBOX", {"\\Flagged", "\\Answered"}) for i in range(PER_KIND)}
    expected.update({f"move-{i}": ("Trash", set()) for i in range(PER_KIND)})
    assert where == expected
    stored = {msg_id for (msg_id,) in mail_office.rows("SELECT tMsgID FROM aLocalMsg")}
    assert len(stored) == 2 * PER_KIND and all((install.data / msg_id).is_file() for msg_id in stored), stored
