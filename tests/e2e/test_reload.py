"""SIGHUP makes a running service read its settings again: new limits for new
sessions, the listener on a changed port; the service never exits."""
import signal
import smtplib
import socket

import pytest

from conftest import Daemon, free_port, wait_until

BODY = "Subject: size\r\n\r\n" + "x" * 2000 + "\r\n"


def send(port):
    with smtplib.SMTP("127.0.0.1", port, timeout=10) as client:
        try:
            client.sendmail("ann@office.example", ["bob@office.example"], BODY)
            return 250, ""
        except smtplib.SMTPDataError as e:
            return e.smtp_code, e.smtp_error.decode()


def reload(daemon, done_count):
    daemon.proc.send_signal(signal.SIGHUP)
    assert wait_until(lambda: daemon.log().count("reload: done") == done_count, timeout=10), daemon.log()


def refused(port):
    try:
        socket.create_connection(("127.0.0.1", port), timeout=2).close()
        return False
    except OSError:
        return True


def test_smtp_reload_lowers_the_limit_and_moves_the_listener(mail_office):
    smtpd = mail_office.start(Auth="N", SmtpMailLimit="1000000")
    old_port = smtpd.port
    assert send(old_port) == (250, "")

    mail_office.install.ctl("para", "set", "SmtpMailLimit", "1000")
    reload(smtpd, 1)
    assert "reload: SmtpMailLimit: '1000000' -> '1000'" in smtpd.log()
    code, text = send(old_port)
    assert code == 552 and "maxinum(1000)" in text

    new_port = free_port()
    mail_office.install.ctl("para", "set", "SmtpPort", str(new_port))
    reload(smtpd, 2)
    assert refused(old_port)
    assert send(new_port)[0] == 552

    # A port that cannot be had fails the reload; the listener stays where it was.
    with socket.socket() as holder:
        holder.bind(("0.0.0.0", 0))
        holder.listen(1)
        taken = holder.getsockname()[1]
        mail_office.install.ctl("para", "set", "SmtpPort", str(taken))
        smtpd.proc.send_signal(signal.SIGHUP)
        assert wait_until(lambda: f"bind 0.0.0.0:{taken}: Address already in use" in smtpd.log(), timeout=10)
        assert send(new_port)[0] == 552

    # A timer's interval restarts the timers; one that would fail a start fails the reload.
    mail_office.install.ctl("para", "set", "SmtpPort", str(new_port))
    mail_office.install.ctl("para", "set", "FirstTry", "5")
    reload(smtpd, 3)
    assert "reload: done; SMTP listener on port %d, timers restarted" % new_port in smtpd.log()
    mail_office.install.ctl("para", "set", "FirstTry", "soon", "--force")
    smtpd.proc.send_signal(signal.SIGHUP)
    assert wait_until(lambda: "reload failed, the settings in use stay: " in smtpd.log() and
                      smtpd.log().count("reload failed") == 2, timeout=10), smtpd.log()
    assert send(new_port)[0] == 552
    assert smtpd.proc.poll() is None
    assert smtpd.stop() == 0


def test_pop3_reload_moves_the_listener(install):
    port = free_port()
    install.para("Pop3Port", str(port))
    pop3d = Daemon("orvex-pop3d", install, port)
    try:
        moved = free_port()
        install.ctl("para", "set", "Pop3Port", str(moved))
        reload(pop3d, 1)
        assert f"reload: Pop3Port: '{port}' -> '{moved}'" in pop3d.log()
        with socket.create_connection(("127.0.0.1", moved), timeout=5) as s:
            assert s.recv(100).startswith(b"+OK")
        assert refused(port)
        pop3d.proc.send_signal(signal.SIGHUP)
        assert wait_until(lambda: "reload: no setting changed" in pop3d.log(), timeout=10)
        assert pop3d.proc.poll() is None
    finally:
        assert pop3d.stop() == 0
