"""Memory per SMTP session: message data past a small buffer waits in a temporary file,
so sessions part-way through large messages do not grow the service, and a large
message is stored whole."""
import os
import smtplib
import socket

from conftest import wait_until

SESSIONS = 20
PART = 4 * 1024 * 1024  # sent of each message, its "." never


def rss_kib(pid):
    for line in open(f"/proc/{pid}/status"):
        if line.startswith("VmRSS:"):
            return int(line.split()[1])
    raise AssertionError("no VmRSS")


def in_flight(port):
    """Octets on their way to the service on port: unsent by the clients or unread by it
    (the queues of /proc/net/tcp)."""
    total = 0
    with open("/proc/net/tcp") as table:
        next(table)
        for row in table:
            fields = row.split()
            local, remote, queues = int(fields[1].split(":")[1], 16), int(fields[2].split(":")[1], 16), fields[4]
            tx, rx = (int(q, 16) for q in queues.split(":"))
            if local == port:
                total += rx
            if remote == port:
                total += tx
    return total


def reply(conn):
    data = b""
    while not data.endswith(b"\r\n"):
        data += conn.recv(4096)
    return data


def test_sessions_part_way_through_large_messages_hold_little_memory(mail_office):
    smtpd = mail_office.start(Auth="N", SmtpMailLimit="100000000")
    pid = smtpd.proc.pid
    before_rss = rss_kib(pid)
    line = b"x" * 998 + b"\r\n"
    sessions = []
    try:
        for _ in range(SESSIONS):
            conn = socket.create_connection(("127.0.0.1", smtpd.port), timeout=30)
            assert reply(conn).startswith(b"220")
            for command in (b"HELO client.example", b"MAIL FROM:<far@outside.example>",
                            b"RCPT TO:<ann@office.example>", b"DATA"):
                conn.sendall(command + b"\r\n")
                assert reply(conn)[:1] in (b"2", b"3")
            conn.sendall(line * (PART // len(line)))
            sessions.append(conn)
        # Every octet sent has been read by the service.
        assert wait_until(lambda: in_flight(smtpd.port) == 0, timeout=120)
        grown_mib = (rss_kib(pid) - before_rss) / 1024
        # 20 sessions x 4 MiB held in memory would be 80 MiB; what the service keeps is the
        # sessions' small buffers (about 2 MiB in a normal build; a sanitizer's allocator
        # keeps freed memory aside, so the bound leaves room for it).
        held_mib = SESSIONS * PART / (1024 * 1024)
        assert grown_mib < held_mib / 2, f"the service grew by {grown_mib:.1f} MiB"
    finally:
        for conn in sessions:
            conn.close()

    # A large message goes through the temporary file and is stored whole.
    body = b"".join(b"%07d " % i + b"y" * 90 + b"\r\n" for i in range(30000))
    message = b"Subject: large\r\n\r\n" + body
    with smtplib.SMTP("127.0.0.1", smtpd.port, timeout=60) as client:
        client.sendmail("far@outside.example", ["ann@office.example"], message)
    stored = [data for rcpt, data in mail_office.stored() if rcpt == "ann@office.example"]
    assert len(stored) == 1 and stored[0].endswith(message)
    assert not [name for name in os.listdir(mail_office.install.root) if name.startswith(".orvex-tmp-data")]
