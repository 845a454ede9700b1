"""The connection caps: beyond the cap per client address, or the service's own, a
connection gets SMTP's 421 or POP3's -ERR [SYS/TEMP] and is closed; the caps are
parameters, read at start and on SIGHUP, and a connection that ends makes room."""
import signal
import socket

import pytest

from conftest import Mailboxes, start_on_own_port, wait_until

SERVICES = [
    # service, parameter prefix, greeting, refusal
    ("orvex-smtpd", "Smtp", b"220 ", b"421 4.7.0 Too many connections, try again later\r\n"),
    ("orvex-pop3d", "Pop3", b"+OK ", b"-ERR [SYS/TEMP] Too many connections, try again later\r\n"),
]


def first_line(port):
    """Connects and reads the first line; returns (socket, line). b"" when closed at once."""
    conn = socket.create_connection(("127.0.0.1", port), timeout=10)
    line = b""
    while not line.endswith(b"\r\n"):
        chunk = conn.recv(1)
        if not chunk:
            break
        line += chunk
    return conn, line


def closed(conn):
    try:
        return conn.recv(1) == b""
    except ConnectionResetError:
        return True


@pytest.mark.parametrize("name,prefix,greeting,refusal", SERVICES, ids=["smtp", "pop3"])
def test_connections_beyond_a_cap_are_refused_and_room_comes_back(install, name, prefix, greeting, refusal):
    Mailboxes(install)
    install.para(f"{prefix}MaxConnectionsPerClient", "2")
    daemon = start_on_own_port(name, install)
    held = []
    try:
        for _ in range(2):
            conn, line = first_line(daemon.port)
            held.append(conn)
            assert line.startswith(greeting), line
        conn, line = first_line(daemon.port)
        assert line == refusal
        assert closed(conn)
        conn.close()
        assert wait_until(lambda: "connection refused: 127.0.0.1 holds its most connections (2)" in daemon.log(),
                          timeout=10), daemon.log()

        # One that ends makes room for the next.
        held.pop().close()

        def greeted():
            conn, line = first_line(daemon.port)
            if line.startswith(greeting):
                held.append(conn)
                return True
            conn.close()
            return False
        assert wait_until(greeted, timeout=10)

        # The service's own cap, lowered by a reload, counts every client.
        install.para(f"{prefix}MaxConnectionsPerClient", "10")
        install.para(f"{prefix}MaxConnections", "3")
        daemon.proc.send_signal(signal.SIGHUP)
        assert wait_until(lambda: "reload: done" in daemon.log(), timeout=10), daemon.log()
        conn, line = first_line(daemon.port)
        assert line.startswith(greeting), line
        held.append(conn)
        conn, line = first_line(daemon.port)
        assert line == refusal
        conn.close()
    finally:
        for conn in held:
            conn.close()
        assert daemon.stop() == 0


def test_the_caps_are_parameters_with_their_ranges(install):
    for name in ("SmtpMaxConnections", "SmtpMaxConnectionsPerClient", "Pop3MaxConnections",
                 "Pop3MaxConnectionsPerClient"):
        assert install.ctl("para", "set", name, "0", check=False).returncode == 2
        assert install.ctl("para", "set", name, "20").returncode == 0
        assert install.ctl("para", "set", name, "").returncode == 0  # blank: the default
    described = install.ctl("para", "list", "--describe").stdout
    assert "SmtpMaxConnectionsPerClient" in described and "Pop3MaxConnections" in described


