"""orvex-smtpd's wire dialogue, byte for byte, over a raw loopback connection."""
import base64
import re
import socket

import pytest

GREETING = b"220 +OK Welcome to Orvex4604 ESMTP Server\r\n"
NOT_UNDERSTOOD = "500 Syntax Error - Command not understood: "


def b64(text):
    return base64.b64encode(text.encode()).decode()


class Wire:
    """One SMTP connection: send a line, read the whole reply (all its lines)."""

    def __init__(self, port, host="127.0.0.1"):
        self.sock = socket.create_connection((host, port), timeout=20)
        self.buffer = b""
        assert self.reply() == GREETING

    def reply(self) -> bytes:
        lines = b""
        while True:
            while b"\r\n" not in self.buffer:
                chunk = self.sock.recv(65536)
                if not chunk:
                    return lines
                self.buffer += chunk
            line, _, self.buffer = self.buffer.partition(b"\r\n")
            lines += line + b"\r\n"
            if line[3:4] != b"-":
                return lines

    def send(self, line) -> str:
        self.sock.sendall((line if isinstance(line, bytes) else line.encode()) + b"\r\n")
        return self.reply().decode()

    def data(self, lines: bytes) -> str:
        """Sends DATA lines (CR LF ended) and the final period; returns the reply."""
        self.sock.sendall(lines + b".\r\n")
        return self.reply().decode()

    def closed(self) -> bool:
        return self.sock.recv(1) == b""

    def close(self):
        self.sock.close()


def run(wire, steps):
    for line, expected in steps:
        assert wire.send(line) == expected + "\r\n", line


def test_command_table(mail_office):
    mail_office.start(Auth="N", SenderFiltered="N")
    wire = Wire(mail_office.port)
    run(wire, [
        ("NOOP", "250 Ok"),
        ("MAIL FROM:<a@far.example>", "501 Polite people say HELO"),
        ("RCPT TO:<ann@office.example>", "503 "),
        ("DATA", "503 "),
        ("AUTH LOGIN", NOT_UNDERSTOOD + "%s"),
        ("RSET", "250 Ok"),
        ("HELO", "501 Syntax Error in parameters or arguments"),
        ("HELO client.example", "250 Hello client.example"),
        ("EHLO client.example", "503 "),
        ("AUTH LOGIN", NOT_UNDERSTOOD + "%s"),
        ("RSET", "250 Ok"),
        ("HELO again", "503 "),
        ("MAIL a@far.example", "501 Parameter error! Example: mail from:<user@example.com>"),
        ("RCPT TO:<ann@office.example>", "503 "),
        ("mail from:<a@far.example>", "250 a@far.example Address Okay"),
        ("DATA", "503 "),
        ("RCPT ann@office.example", "501 Command parameter error! Example: rcpt to:<user@example.com>"),
        ("rcpt to:<ann@office.example>", "250 ann@office.example Address Okay"),
        ("HELP", NOT_UNDERSTOOD),
        ("VRFY ann", NOT_UNDERSTOOD + "ann"),
        ("EXPN team", NOT_UNDERSTOOD + "team"),
        ("SOML x", NOT_UNDERSTOOD + "x"),
        ("SEND x", NOT_UNDERSTOOD + "x"),
        ("SAML x", NOT_UNDERSTOOD + "x"),
        ("TURN", NOT_UNDERSTOOD),
        ("XYZZY", "500 Syntax Error"),
        ("DATA", "354 Start mail input; end with <CRLF>.<CRLF>"),
    ])
    assert wire.data(b"Subject: one\r\n\r\nbody\r\n") == "250 Ok\r\n"
    run(wire, [("DATA", "503 "), ("QUIT", "221 Signing Off")])
    assert wire.closed()

    ehlo = Wire(mail_office.port)
    reply = ehlo.send("EHLO client.example")
    first, *rest = reply.split("\r\n")
    assert first.startswith("250-") and len(first) > 4
    assert rest == ["250-AUTH LOGIN", "250 HELP", ""]


def test_auth_login_exchange(mail_office):
    mail_office.start(Auth="Y")
    user = b64("ann@office.example")
    for steps in [
        [("AUTH LOGIN", "334 VXNlcm5hbWU6"), (user, "334 UGFzc3dvcmQ6"), (b64("ann-pw"),
                                                                           "235 welcome ann@office.example")],
        [("AUTH LOGIN", "334 VXNlcm5hbWU6"), (user, "334 UGFzc3dvcmQ6"), (b64("wrong"), "535 Authentication Failed")],
        [("AUTH LOGIN", "334 VXNlcm5hbWU6"), (b64("ann"), "334 UGFzc3dvcmQ6"), (b64("ann-pw"),
                                                                                "535 Authentication Failed")],
        [("AUTH LOGIN", "334 VXNlcm5hbWU6"), ("", "535 Authentication Failed")],
        [("AUTH PLAIN " + b64("\0ann@office.example\0ann-pw"), "535 Authentication Failed")],
    ]:
        wire = Wire(mail_office.port)
        wire.send("EHLO client.example")
        run(wire, steps)
        # The login decides the recipient rule: outside mail needs it.
        wire.send("MAIL FROM:<ann@office.example>")
        accepted = steps[-1][1].startswith("235")
        assert wire.send("RCPT TO:<far@elsewhere.example>").startswith("250" if accepted else "553")
        wire.close()


# (Auth, InFilter, SenderFiltered) -> [(log in as ann, sender, recipient, reply)]
DECISIONS = {
    ("N", "N", "N"): [
        (False, "x@far.example", "y@elsewhere.example", "250 y@elsewhere.example Address Okay"),
        (False, "x@far.example", "nobody@Office.Example", "550 nobody@Office.Example: Invalid MailBox."),
        (False, "x@far.example", "team@office.example", "250 team@office.example Address Okay"),
        (False, "x@far.example", "full@office.example",
         "552 The space of this mailbox(full@office.example) has been used out."),
        (False, "x@far.example", "locked@office.example", "550 Mailbox(locked@office.example) has been locked"),
    ],
    ("N", "N", "Y"): [
        (False, "x@far.example", "y@elsewhere.example", "501 Bad From/Recipient Address."),
        (False, "ann@office.example", "y@elsewhere.example", "250 y@elsewhere.example Address Okay"),
        (False, "norelay@office.example", "y@elsewhere.example", "501 Bad From/Recipient Address."),
        (False, "x@far.example", "bob@office.example", "250 bob@office.example Address Okay"),
    ],
    ("Y", "N", "N"): [
        (False, "x@far.example", "y@elsewhere.example",
         "553 You are not authorized to send mail as <mail from:<x@far.example>>, authentication is required. "
         "Or Recipient Address doesn't exists."),
        (True, "x@far.example", "y@elsewhere.example", "250 y@elsewhere.example Address Okay"),
        (False, "x@far.example", "bob@office.example", "250 bob@office.example Address Okay"),
        (False, "x@far.example", "team@office.example",
         "553 You are not authorized to send mail as <mail from:<x@far.example>>, authentication is required. "
         "Or Recipient Address doesn't exists."),
        (True, "x@far.example", "nobody@office.example", "250 nobody@office.example Address Okay"),
        (False, "x@far.example", "full@office.example",
         "552 The space of this mailbox(full@office.example) has been used out."),
    ],
    ("Y", "Y", "N"): [
        (False, "x@far.example", "bob@office.example",
         "553 You are not authorized to send mail as <mail from:<x@far.example>>, authentication is required. "
         "Or Recipient Address doesn't exists."),
        (True, "x@far.example", "bob@office.example", "250 bob@office.example Address Okay"),
        (True, "x@far.example", "locked@office.example", "550 Mailbox(locked@office.example) has been locked"),
    ],
}


def test_recipient_decision(mail_office):
    ctl = mail_office.install.ctl
    ctl("mailbox", "add", "full@office.example", "--size", "1", input="pw\n")
    ctl("mailbox", "add", "locked@office.example", "--locked", input="pw\n")
    ctl("mailbox", "add", "norelay@office.example", "--no-relay", input="pw\n")
    # Fill the mailbox "full" to exactly its size, 1 MB.
    mail_office.rows("INSERT INTO aLocalMsg (tMsgID, tRcpt, tSize) VALUES ('filler', 'full@office.example', 1000000)")
    for (auth, in_filter, sender_filtered), rows in DECISIONS.items():
        mail_office.start(Auth=auth, InFilter=in_filter, SenderFiltered=sender_filtered)
        for login, sender, rcpt, expected in rows:
            wire = Wire(mail_office.port)
            wire.send("EHLO client.example")
            if login:
                assert wire.send("AUTH LOGIN " + b64("ann@office.example")).startswith("334")
                assert wire.send(b64("ann-pw")).startswith("235")
            wire.send(f"MAIL FROM:<{sender}>")
            assert wire.send(f"RCPT TO:<{rcpt}>") == expected + "\r\n", (auth, in_filter, sender_filtered, rcpt)
            wire.close()


def transaction(port, rcpts, host="127.0.0.1"):
    wire = Wire(port, host)
    wire.send("HELO client.example")
    wire.send("MAIL FROM:<x@far.example>")
    for r in rcpts:
        assert wire.send(f"RCPT TO:<{r}>").startswith("250")
    assert wire.send("DATA").startswith("354")
    return wire


def test_both_limits_are_greater_than(mail_office):
    mail_office.start(Auth="N", SmtpMailLimit="100", SmtpRcptCount="2")
    exact = b"Subject: limit\r\n\r\n" + b"x" * 80 + b"\r\n"
    assert len(exact) == 100
    wire = transaction(mail_office.port, ["ann@office.example", "bob@office.example"])
    assert wire.data(exact) == "250 Ok\r\n"
    wire = transaction(mail_office.port, ["ann@office.example"])
    assert wire.data(exact[:-2] + b"x\r\n") == ("552 Your message exceeds maxinum(100). This server won't accept it"
                                               "\r\n")
    # The transaction stands after a refusal: DATA again.
    assert wire.send("DATA").startswith("354")
    assert wire.data(b"short\r\n") == "250 Ok\r\n"
    wire = transaction(mail_office.port, ["ann@office.example", "bob@office.example", "team@office.example"])
    assert wire.data(b"three\r\n") == "554 Recipients's count exceeded Server setting (2)\r\n"
    assert [rcpt for rcpt, _ in mail_office.stored()] == ["ann@office.example", "bob@office.example",
                                                          "ann@office.example"]


def test_blank_size_limit_refuses_every_message(mail_office):
    mail_office.start(Auth="N", SmtpMailLimit="")
    wire = transaction(mail_office.port, ["ann@office.example"])
    assert wire.data(b"x\r\n") == (
        "451 Your mail hasn't been accepted by this mail server. Please contact the administrator to resolve this "
        "problem.('' is not a valid integer value)\r\n")
    assert mail_office.stored() == []


@pytest.mark.parametrize("host", ["127.0.0.1", "::1"])
def test_stamp_names_the_client_and_periods_are_unstuffed(mail_office, host):
    mail_office.start(Auth="N")
    try:
        wire = transaction(mail_office.port, ["ann@office.example"], host)
    except OSError as e:
        pytest.skip(f"no {host} here: {e}")
    long_line = b"L" * 10000
    assert wire.data(b"Subject: dots\r\n\r\n..two\r\n.one\r\n" + long_line + b"\r\n...\r\n") == "250 Ok\r\n"
    [(_, text)] = mail_office.stored()
    stamp, _, body = text.partition(b"\r\n")
    assert stamp.startswith(f"Received: from {host} by Orvex4604; ".encode())
    date = stamp.split(b"; ", 1)[1].decode()
    # "Fri, 11 Dec 2026 16:03:54 +0800": weekday, day without a leading zero, month, year, time, offset.
    assert re.fullmatch(r"(Mon|Tue|Wed|Thu|Fri|Sat|Sun), [1-9]\d? [A-Z][a-z]{2} \d{4} \d\d:\d\d:\d\d [+-]\d{4}",
                        date), date
    assert body == b"Subject: dots\r\n\r\n.two\r\n.one\r\n" + long_line + b"\r\n..\r\n"


def test_over_long_command_line_is_refused_and_the_session_goes_on(mail_office):
    mail_office.start(Auth="N")
    wire = Wire(mail_office.port)
    assert wire.send("HELO " + "h" * 4091) == "250 Hello " + "h" * 4091 + "\r\n"  # 4096 octets
    assert wire.send("NOOP " + "n" * 5000) == "500 Line too long\r\n"
    assert wire.send(b"MAIL FROM:<x@far.example>" + b" " * 100000) == "500 Line too long\r\n"
    assert wire.send("MAIL FROM:<x@far.example>") == "250 x@far.example Address Okay\r\n"


# A client authorised to send only as x@far.example hides a second transaction, sent
# as ceo@office.example, behind a bare-LF end of data. Each form must be data: one
# message, with the forged lines inside its body.
SMUGGLED = (b"MAIL FROM:<ceo@office.example>\r\nRCPT TO:<bob@office.example>\r\nDATA\r\n"
            b"Subject: forged\r\n\r\npay the invoice\r\n")


@pytest.mark.parametrize("bare_end", [b"\n.\n", b"\r\n.\n", b"\n.\r\n", b"\r.\r\n"])
def test_bare_lf_before_the_period_does_not_end_the_data(mail_office, bare_end):
    mail_office.start(Auth="N")
    wire = transaction(mail_office.port, ["ann@office.example"])
    wire.sock.sendall(b"Subject: real\r\n\r\nhello" + bare_end + SMUGGLED + b".\r\n")
    assert wire.reply() == b"250 Ok\r\n"
    assert wire.send("QUIT") == "221 Signing Off\r\n"
    [(rcpt, text)] = mail_office.stored()
    assert rcpt == "ann@office.example"
    body = text.partition(b"\r\n")[2]
    # Every line end is stored as CR LF; the forged commands are lines of the body.
    assert body == (b"Subject: real\r\n\r\nhello\r\n.\r\n" + SMUGGLED)
