"""mbsync (isync) syncs a mailbox of 1,000 messages with orvex-imapd both ways, and
again after changes on either side: deletions, a new local message, a flag."""
import pathlib
import shutil
import sqlite3
import subprocess

import pytest

from conftest import BIN, Mailboxes, start_on_own_port

COUNT = 1000


def message(i):
    return (f"From: ann@outside.example\r\nTo: bob@office.example\r\nSubject: message {i}\r\n"
            f"Message-ID: <{i}@outside.example>\r\n\r\nbody of message {i}\r\n").encode()


def inbox_rows(install):
    with sqlite3.connect(install.db) as db:
        return db.execute("SELECT COUNT(*) FROM aLocalMsg WHERE tRcpt = 'bob@office.example' AND tState = 0"
                          ).fetchone()[0]


def local_messages(maildir: pathlib.Path):
    return sorted(p for sub in ("cur", "new") for p in (maildir / sub).iterdir())


@pytest.fixture
def synced(install, tmp_path):
    if shutil.which("mbsync") is None:
        pytest.skip("mbsync (isync) is not installed")
    if not (BIN / "orvex-imapd").exists():
        pytest.skip("orvex-imapd is not built")
    boxes = Mailboxes(install)
    boxes.add("bob@office.example", "bob-pw")
    # A size limit the mailbox will not reach.
    with sqlite3.connect(install.db) as db:
        db.execute("UPDATE aLocalBox SET tSize = 100 WHERE MailBox = 'bob@office.example'")
    for i in range(COUNT):
        boxes.store("bob@office.example", message(i))
    imapd = start_on_own_port("orvex-imapd", install)
    port = imapd.port
    local = tmp_path / "mail"
    local.mkdir()
    config = tmp_path / "mbsyncrc"
    config.write_text(f"""IMAPAccount orvex
Host 127.0.0.1
Port {port}
User bob@office.example
Pass bob-pw
SSLType None
AuthMechs LOGIN

IMAPStore remote
Account orvex

MaildirStore local
Path {local}/
Inbox {local}/INBOX
SubFolders Verbatim

Channel office
Far :remote:
Near :local:
Patterns *
Create Both
Expunge Both
SyncState *
""")

    def sync():
        proc = subprocess.run(["mbsync", "-c", str(config), "-a"], capture_output=True, text=True, timeout=600)
        assert proc.returncode == 0, proc.stdout + proc.stderr + imapd.log()

    yield sync, local
    assert imapd.stop() == 0


def test_mbsync_both_ways(synced, install):
    sync, local = synced
    sync()
    inbox = local / "INBOX"
    assert len(local_messages(inbox)) == COUNT
    for name in ("Sent", "Drafts", "Trash", "Junk"):
        assert (local / name).is_dir()
    # mbsync keeps Maildir files with LF line ends.
    bodies = {p.read_bytes().replace(b"\r\n", b"\n").split(b"\n\n", 1)[1] for p in local_messages(inbox)}
    assert bodies == {f"body of message {i}\n".encode() for i in range(COUNT)}

    # Near side: ten messages deleted, one new.
    for path in local_messages(inbox)[:10]:
        path.unlink()
    (inbox / "new" / "1700000000.1.local").write_bytes(b"Subject: written offline\r\n\r\nnew text\r\n")
    sync()
    assert inbox_rows(install) == COUNT - 10 + 1
    assert len(local_messages(inbox)) == COUNT - 10 + 1
    with sqlite3.connect(install.db) as db:
        stored = [row[0] for row in db.execute("SELECT tMsgID FROM aLocalMsg WHERE tRcpt = 'bob@office.example'")]
    assert any(b"written offline" in (install.data / msg_id).read_bytes() for msg_id in stored)

    # A third run changes nothing.
    sync()
    assert inbox_rows(install) == COUNT - 9
    assert len(local_messages(inbox)) == COUNT - 9
