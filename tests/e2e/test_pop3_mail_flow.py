"""Mail flows end to end: swaks sends through orvex-smtpd, poplib and curl fetch the
message through orvex-pop3d, byte for byte."""
import poplib
import subprocess

import pytest

from conftest import BIN, Daemon, free_port, swaks_send

MESSAGE = (b"From: Ann <ann@office.example>\r\nTo: Bob <bob@office.example>\r\nSubject: Figures\r\n\r\n"
           b"Hello Bob,\r\n.a line that begins with a period\r\n..and one with two\r\n.\r\nthe end.\r\n")


@pytest.fixture
def office(mail_office, install):
    """orvex-smtpd and orvex-pop3d on one install directory with ann and bob."""
    if not (BIN / "orvex-smtpd").exists():
        pytest.skip("orvex-smtpd is not built")
    mail_office.start()
    pop3_port = free_port()
    install.para("Pop3Port", str(pop3_port))
    pop3d = Daemon("orvex-pop3d", install, pop3_port)
    yield mail_office.port, pop3_port
    assert pop3d.stop() == 0


def test_sent_with_swaks_fetched_byte_exact(office, install, tmp_path):
    smtp_port, pop3_port = office
    data = tmp_path / "message.eml"
    data.write_bytes(MESSAGE)
    sent = swaks_send(smtp_port, "ann@office.example", "bob@office.example", "ann@office.example", "ann-pw", data)
    assert sent.returncode == 0, sent.stdout + sent.stderr

    # swaks ends the data with a line end of its own before the final period.
    expected_body = MESSAGE + b"\r\n"
    client = poplib.POP3("127.0.0.1", pop3_port, timeout=10)
    client.user("bob@office.example")
    client.pass_("bob-pw")
    assert client.stat() == (1, len(expected_body))  # the stored size leaves out the stamp line
    status, lines, _ = client.retr(1)
    assert status == b"+OK %d octets" % len(expected_body)
    fetched = b"".join(line + b"\r\n" for line in lines)
    stamp, _, body = fetched.partition(b"\r\n")
    assert stamp.startswith(b"Received: from 127.0.0.1 by ")
    assert body == expected_body
    [msg_id] = [line.split()[1].decode() for line in client.uidl()[1]]
    assert fetched == (install.data / msg_id).read_bytes()

    # curl's POP3 fetch gives the same bytes.
    by_curl = subprocess.run(["curl", "-sS", "--max-time", "20", "--user", "bob@office.example:bob-pw",
                              f"pop3://127.0.0.1:{pop3_port}/1"], capture_output=True, check=True).stdout
    assert by_curl == fetched

    assert client.dele(1) == b"+OK Msg 1 was deleted"
    assert client.quit() == b"+OK Pop server signing off"
    again = poplib.POP3("127.0.0.1", pop3_port, timeout=10)
    again.user("bob@office.example")
    again.pass_("bob-pw")
    assert again.stat() == (0, 0)
    again.quit()
    assert not (install.data / msg_id).exists()
