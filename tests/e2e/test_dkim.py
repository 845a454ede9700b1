"""DKIM signing end to end: orvexctl makes the keys, orvex-smtpd signs what leaves for
the outside when it queues it, a loopback exchanger receives it, and dkimpy verifies
every signature with the public keys served by a loopback DNS server."""
import json
import os
import pathlib
import re
import smtplib
import sys

import dkim
import pytest
from dnslib import QTYPE, DNSRecord

from conftest import wait_until

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "unit" / "outbound"))
from loopback_peers import Peers  # noqa: E402

ZONE = {
    "direct.test": {"MX": [[10, "mx.direct.test"]]},
    "mx.direct.test": {"A": ["127.0.0.3"]},
    "grey.test": {"MX": [[10, "mx.grey.test"]]},
    "mx.grey.test": {"A": ["127.0.0.4"]},
}

LONG = b"x" * 900 + b" end"

# (name, message): the header and body forms every signature must survive.
FORMS = [
    ("plain", b"From: Ann <ann@office.example>\r\nTo: bob@direct.test\r\nSubject: Figures\r\n"
              b"Date: Sun, 13 Dec 2026 10:00:00 +0000\r\nMessage-ID: <1@office.example>\r\n\r\nHello.\r\n"),
    ("trailing blanks", b"From: ann@office.example  \r\nSubject: blanks \t \r\n\r\nline with blanks \t\r\n"
                        b"  inner   runs\there\r\n\r\n\r\n\r\n"),
    ("folded headers", b"From: Ann\r\n <ann@office.example>\r\nTo: bob@direct.test,\r\n\tcarol@direct.test\r\n"
                       b"Subject: a subject\r\n  folded twice\r\n   and thrice\r\nReferences: <a@x>\r\n <b@x>\r\n\r\nBody.\r\n"),
    ("empty body", b"From: ann@office.example\r\nSubject: nothing\r\n\r\n"),
    ("8-bit body", "From: ann@office.example\r\nSubject: =?utf-8?q?Gr=C3=BC=C3=9Fe?=\r\nMIME-Version: 1.0\r\n"
                   "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
                   "Grüße aus dem Büro, 你好\r\n".encode()),
    ("long lines", b"From: ann@office.example\r\nSubject: long\r\n\r\n" + LONG + b"\r\n" + LONG + b"\r\n"),
    ("existing signature", b"DKIM-Signature: v=1; a=rsa-sha256; c=relaxed/relaxed; d=elsewhere.test; s=x;\r\n"
                           b"\th=from; bh=AAAA; b=AAAA\r\nFrom: ann@office.example\r\nCc: team@office.example\r\n"
                           b"Reply-To: ann@office.example\r\nIn-Reply-To: <0@direct.test>\r\nSubject: re\r\n\r\n"
                           b"Answer.\r\n"),
    ("leading period", b"From: ann@office.example\r\nSubject: dots\r\n\r\n.one\r\n..two\r\n.\r\nend\r\n"),
]


@pytest.fixture
def peers(tmp_path):
    running = Peers({"zone": ZONE, "spool": str(tmp_path / "spool"),
                     "smtp": [{"ip": "127.0.0.3"},
                              {"ip": "127.0.0.4", "rcpt": {"carol@grey.test": "451 4.7.1 greylisted"}}]})
    yield running
    running.stop()


def dns_txt(port):
    """dkimpy's key lookup, asked of the loopback DNS server."""
    def lookup(name, timeout=5):
        reply = DNSRecord.parse(DNSRecord.question(name.decode().rstrip("."), "TXT").send("127.0.0.1", port,
                                                                                            timeout=timeout))
        for rr in reply.rr:
            if rr.rtype == QTYPE.TXT:
                return b"".join(rr.rdata.data)
        return None
    return lookup


def signatures(message):
    """The tags of each DKIM-Signature field, in order."""
    fields = []
    for line in message.split(b"\r\n\r\n", 1)[0].decode("utf-8", "replace").split("\r\n"):
        if line[:1] in (" ", "\t") and fields:
            fields[-1] += line
        else:
            fields.append(line)
    found = []
    for field in fields:
        name, _, value = field.partition(":")
        if name.lower() == "dkim-signature":
            value = re.sub(r"\s+", "", value)
            found.append(dict(tag.split("=", 1) for tag in value.split(";") if tag))
    return found


def verified(message, port, index):
    try:
        return dkim.DKIM(message, minkey=1024).verify(idx=index, dnsfunc=dns_txt(port))
    except dkim.DKIMException:
        return False


def keygen(install, peers, *args):
    install.ctl("dkim", "keygen", "office.example", *args)
    for key in json.loads(install.ctl("dkim", "list", "--json").stdout):
        peers.zone.set_records(key["name"], {"TXT": [key["record"]]})


def start_office(mail_office, peers):
    root = mail_office.install.root
    (root / "System.snm").write_text(f"[DNS Server]\n127.0.0.1:{peers.dns_port}=1\n[Resolver]\nHostServers=N\n"
                                     f"[Delivery]\nSmtpPort={peers.smtp_port}\n")
    return mail_office.start(Auth="Y", MailManage="postmaster@office.example")


def send(mail_office, message, recipients=("bob@direct.test",), sender="ann@office.example"):
    with smtplib.SMTP("127.0.0.1", mail_office.port, timeout=10) as client:
        client.ehlo("client.example")
        client.login("ann@office.example", "ann-pw")
        client.sendmail(sender, list(recipients), message)


def test_every_form_is_signed_with_both_keys_and_verifies(mail_office, peers):
    keygen(mail_office.install, peers, "--selector", "r1")
    keygen(mail_office.install, peers, "--algorithm", "ed25519", "--selector", "e1")
    daemon = start_office(mail_office, peers)
    for _, message in FORMS:
        send(mail_office, message)
    # One from an outside domain: sent, unsigned.
    send(mail_office, b"From: zed@elsewhere.test\r\nSubject: not ours\r\n\r\nHi.\r\n")

    assert wait_until(lambda: len(peers.received()) == len(FORMS) + 1, timeout=60)
    received = [data for _, data in peers.received()]
    by_subject = {re.search(rb"^Subject: ([^\r\n]*)", data, re.M).group(1): data for data in received}
    unsigned = by_subject[b"not ours"]
    assert signatures(unsigned) == []
    for name, original in FORMS:
        subject = re.search(rb"^Subject: ([^\r\n]*)", original, re.M).group(1)
        data = by_subject[subject]
        tags = signatures(data)
        ours = [t for t in tags if t["d"] == "office.example"]
        assert [(t["a"], t["s"], t["c"]) for t in ours] == [("rsa-sha256", "r1", "relaxed/relaxed"),
                                                            ("ed25519-sha256", "e1", "relaxed/relaxed")], name
        # From is signed once more than it occurs; the others as often as they occur.
        names = ours[0]["h"].lower().split(":")
        assert names.count("from") == 2, name
        for field in ("to", "cc", "subject", "date", "message-id", "mime-version", "content-type", "reply-to",
                      "in-reply-to", "references"):
            count = len(re.findall(rb"^" + field.encode() + rb":", original.split(b"\r\n\r\n")[0], re.M | re.I))
            assert names.count(field) == count, (name, field)
        assert verified(data, peers.dns_port, 0), name
        assert verified(data, peers.dns_port, 1), name
        # The body as sent, after the signatures and the Received stamp.
        assert data.endswith(original.split(b"\r\n\r\n", 1)[1]), name

    # A changed body or a changed signed field fails both signatures.
    plain = by_subject[b"Figures"]
    for tampered in (plain.replace(b"Hello.", b"Hello!"), plain.replace(b"Subject: Figures", b"Subject: Figure5")):
        assert not verified(tampered, peers.dns_port, 0)
        assert not verified(tampered, peers.dns_port, 1)
    # A second From field added below breaks the oversigned list.
    assert not verified(plain.replace(b"\r\n\r\nHello.", b"\r\nFrom: mallory@direct.test\r\n\r\nHello."),
                        peers.dns_port, 0)
    assert "DKIM: mail from office.example is signed with r1 (rsa) e1 (ed25519)" in daemon.log()


def test_signed_once_when_queued_and_kept_for_retries(mail_office, peers):
    keygen(mail_office.install, peers, "--algorithm", "ed25519", "--selector", "e1")
    start_office(mail_office, peers)
    send(mail_office, FORMS[0][1].replace(b"bob@direct.test", b"carol@grey.test"), recipients=["carol@grey.test"])
    # Greylisted at the first attempt: the queued file keeps the signature made at queueing.
    assert wait_until(lambda: mail_office.rows("SELECT tSendTime FROM aOutMsg") == [(2,)], timeout=60)
    [(_, queued)] = mail_office.stored("aOutMsg")
    assert queued.startswith(b"DKIM-Signature: v=1; a=ed25519-sha256;")
    assert [t["s"] for t in signatures(queued)] == ["e1"]
    assert verified(queued, peers.dns_port, 0)


def test_without_a_key_mail_leaves_unsigned_and_the_start_says_so(mail_office, peers):
    daemon = start_office(mail_office, peers)
    send(mail_office, FORMS[0][1])
    assert wait_until(lambda: len(peers.received()) == 1, timeout=60)
    [(_, data)] = peers.received()
    assert signatures(data) == []
    assert daemon.log().count("DKIM: no key for office.example: its mail leaves unsigned") == 1


def test_keygen_writes_a_private_file_for_the_install_owner_and_refuses_to_replace(install, tmp_path):
    if os.geteuid() == 0:
        os.chown(install.root, 65534, 65534)
    out = install.ctl("dkim", "keygen", "Office.Example", "--selector", "s1").stdout
    key = install.root / "dkim" / "office.example" / "s1.rsa.key"
    assert f"wrote {key}" in out
    assert re.search(r's1\._domainkey\.office\.example\. IN TXT \( "v=DKIM1; k=rsa; p=[A-Za-z0-9+/]{200,}', out)
    assert key.stat().st_mode & 0o777 == 0o600
    if os.geteuid() == 0:
        assert (key.stat().st_uid, key.stat().st_gid) == (65534, 65534)
    before = key.read_bytes()
    again = install.ctl("dkim", "keygen", "office.example", "--selector", "s1", check=False)
    assert again.returncode != 0 and "exists already" in again.stderr
    assert key.read_bytes() == before
    for bad in (["../evil"], ["office.example", "--selector", "../x"], ["office.example", "--algorithm", "dsa"]):
        proc = install.ctl("dkim", "keygen", *bad, check=False)
        assert proc.returncode == 2, bad
    assert not (install.root / "evil").exists()

    install.ctl("dkim", "keygen", "office.example", "--selector", "e1", "--algorithm", "ed25519")
    listed = install.ctl("dkim", "list").stdout.splitlines()
    assert listed == ["office.example\ts1\trsa\tin use\ts1._domainkey.office.example",
                      "office.example\te1\ted25519\tin use\te1._domainkey.office.example"]
