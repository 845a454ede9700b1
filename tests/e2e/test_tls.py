"""Inbound TLS with real clients: STARTTLS and implicit TLS for SMTP (swaks, curl,
smtplib, openssl s_client), STLS and implicit TLS for POP3 (poplib, curl, fetchmail,
openssl s_client); nothing changes on the wire without a certificate."""
import os
import poplib
import shutil
import signal
import smtplib
import socket
import ssl
import subprocess
import time

import pytest

from conftest import Daemon, Mailboxes, free_port, start_on_own_port, wait_until
from tls_office import BOX, PASSWORD, hostname, raw_reply, start_pop3, verifying_context, write_tls_settings

MESSAGE = b"Subject: over tls\r\nFrom: ann@office.example\r\n\r\nHello over TLS.\r\n"


@pytest.fixture
def tls_office(mail_office):
    """The mail office with a certificate; orvex-smtpd started."""
    cert, smtps, pop3s = write_tls_settings(mail_office.install)
    mail_office.cert, mail_office.smtps, mail_office.pop3s = cert, smtps, pop3s
    mail_office.start()
    return mail_office


@pytest.fixture
def tls_pop3(install):
    cert, _, pop3s = write_tls_settings(install)
    boxes = Mailboxes(install)
    boxes.add(BOX, PASSWORD)
    boxes.store(BOX, MESSAGE)
    daemon = start_pop3(install)
    daemon.cert, daemon.pop3s = cert, pop3s
    yield daemon
    assert daemon.stop() == 0


def bodies(office):
    return [body for rcpt, body in office.stored() if rcpt == "bob@office.example"]


# ---- without a certificate ----

def test_without_a_certificate_ehlo_is_todays_and_starttls_unknown(mail_office, install):
    mail_office.start()
    with socket.create_connection(("127.0.0.1", mail_office.port), timeout=20) as s:
        raw_reply(s)
        s.sendall(b"EHLO client.example\r\n")
        assert raw_reply(s) == f"250-{hostname()}\r\n250-AUTH LOGIN\r\n250 HELP\r\n".encode()
        s.sendall(b"STARTTLS\r\n")
        assert raw_reply(s) == b"500 Syntax Error\r\n"
    pop3 = start_pop3(install)
    try:
        client = poplib.POP3("127.0.0.1", pop3.port, timeout=10)
        assert client.capa() == {"TOP": [], "UIDL": [], "USER": []}
        with pytest.raises(poplib.error_proto, match="Unknown Command"):
            client._shortcmd("STLS")
        client.quit()
    finally:
        assert pop3.stop() == 0


# ---- SMTP ----

@pytest.mark.parametrize("how", ["starttls", "tls-on-connect"])
def test_swaks_sends_over_tls(tls_office, tmp_path, how):
    data = tmp_path / "message.eml"
    data.write_bytes(MESSAGE)
    port = tls_office.port if how == "starttls" else tls_office.smtps
    proc = subprocess.run(["swaks", "--server", f"127.0.0.1:{port}", "--tls" if how == "starttls" else "--tls-on-connect",
                           "--ehlo", "swaks.example", "--from", "ann@office.example", "--to", "bob@office.example",
                           "--auth", "LOGIN", "--auth-user", "ann@office.example", "--auth-password", "ann-pw",
                           "--data", str(data)], capture_output=True, text=True, timeout=60)
    assert proc.returncode == 0, proc.stdout + proc.stderr
    assert "TLS started" in proc.stdout or "TLS started" in proc.stderr
    assert len(bodies(tls_office)) == 1


@pytest.mark.parametrize("scheme", ["smtp", "smtps"])
def test_curl_sends_with_ssl_required(tls_office, tmp_path, scheme):
    data = tmp_path / "message.eml"
    data.write_bytes(MESSAGE)
    port = tls_office.port if scheme == "smtp" else tls_office.smtps
    proc = subprocess.run(["curl", "-sS", "--ssl-reqd", "--cacert", str(tls_office.cert), "--tlsv1.2",
                           f"{scheme}://localhost:{port}", "--mail-from", "ann@office.example",
                           "--mail-rcpt", "bob@office.example", "--user", "ann@office.example:ann-pw",
                           "--upload-file", str(data)], capture_output=True, text=True, timeout=60)
    assert proc.returncode == 0, proc.stderr
    assert len(bodies(tls_office)) == 1


def test_smtplib_starttls_verifies_the_certificate_and_the_session_starts_over(tls_office):
    with smtplib.SMTP("localhost", tls_office.port, timeout=20) as client:
        code, text = client.ehlo("client.example")
        assert code == 250 and b"STARTTLS" in text
        client.starttls(context=verifying_context(tls_office.cert))
        # Over TLS the session starts over: no sender before a new greeting...
        assert client.docmd("MAIL FROM:<ann@office.example>") == (501, b"Polite people say HELO")
        code, text = client.ehlo("client.example")
        # ...and STARTTLS is no longer offered.
        assert text.split(b"\n")[1:] == [b"AUTH LOGIN", b"HELP"]
        client.login("ann@office.example", "ann-pw")
        client.sendmail("ann@office.example", ["bob@office.example"], MESSAGE)
    assert len(bodies(tls_office)) == 1


def test_plain_text_pipelined_behind_starttls_is_discarded(tls_office):
    """A command sent in the clear behind STARTTLS is never taken as sent over TLS."""
    with socket.create_connection(("127.0.0.1", tls_office.port), timeout=20) as s:
        raw_reply(s)
        s.sendall(b"EHLO client.example\r\n")
        raw_reply(s)
        s.sendall(b"STARTTLS\r\nMAIL FROM:<evil@outside.example>\r\nQUIT\r\n")
        assert raw_reply(s) == b"220 Ready to start TLS\r\n"
        context = ssl.create_default_context(cafile=str(tls_office.cert))
        with context.wrap_socket(s, server_hostname="localhost") as t:
            t.sendall(b"NOOP\r\n")
            assert raw_reply(t) == b"250 Ok\r\n"
            t.sendall(b"RCPT TO:<bob@office.example>\r\n")
            assert raw_reply(t) == b"503 \r\n"  # no sender was taken


def s_client(*args, input=b"QUIT\r\n"):
    return subprocess.run(["openssl", "s_client", "-brief", *args], input=input, capture_output=True, timeout=30)


@pytest.mark.parametrize("protocol, accepted", [("-tls1_1", False), ("-tls1_2", True), ("-tls1_3", True)])
def test_openssl_s_client_protocol_versions(tls_office, install, protocol, accepted):
    # The client is allowed the old version (its own defaults forbid it), so a refusal is the server's.
    extra = ["-cipher", "DEFAULT:@SECLEVEL=0"] if protocol == "-tls1_1" else []
    pop3 = start_pop3(install)
    try:
        for kind, port in (("smtp", tls_office.port), ("pop3", pop3.port)):
            proc = s_client("-starttls", kind, "-connect", f"127.0.0.1:{port}", protocol, *extra)
            out = (proc.stdout + proc.stderr).decode(errors="replace")
            if accepted:
                assert "Protocol version: " + {"-tls1_2": "TLSv1.2", "-tls1_3": "TLSv1.3"}[protocol] in out, out
            else:
                assert proc.returncode != 0 and "protocol version" in out, out
    finally:
        assert pop3.stop() == 0
    if not accepted:
        # The administrator can see why.
        assert "TLS handshake with 127.0.0.1 failed: unsupported protocol" in tls_office.smtpd.log()
        assert "TLS handshake with 127.0.0.1 failed: unsupported protocol" in pop3.log()


# ---- POP3 ----

def test_poplib_stls_and_implicit_tls(tls_pop3):
    context = verifying_context(tls_pop3.cert)
    client = poplib.POP3("localhost", tls_pop3.port, timeout=10)
    assert "STLS" in client.capa()
    assert client.stls(context) == b"+OK Begin TLS negotiation"
    assert "STLS" not in client.capa()
    client.user(BOX)
    client.pass_(PASSWORD)
    assert client.retr(1)[1] == MESSAGE.split(b"\r\n")[:-1]
    client.quit()

    client = poplib.POP3_SSL("localhost", tls_pop3.pop3s, context=context, timeout=10)
    assert "STLS" not in client.capa()
    client.user(BOX)
    client.pass_(PASSWORD)
    assert client.stat()[0] == 1
    client.quit()


@pytest.mark.parametrize("scheme", ["pop3", "pop3s"])
def test_curl_reads_with_ssl_required(tls_pop3, scheme):
    port = tls_pop3.port if scheme == "pop3" else tls_pop3.pop3s
    proc = subprocess.run(["curl", "-sS", "--ssl-reqd", "--cacert", str(tls_pop3.cert),
                           f"{scheme}://localhost:{port}/1", "--user", f"{BOX}:{PASSWORD}"],
                          capture_output=True, timeout=60)
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout == MESSAGE


@pytest.mark.parametrize("how", ["stls", "ssl"])
def test_stock_fetchmail_fetches_over_tls(tls_pop3, tmp_path, how):
    """fetchmail with its defaults: it sends the password only over a verified TLS."""
    out = tmp_path / "fetched.mbox"
    rc = tmp_path / "fetchmailrc"
    port = tls_pop3.port if how == "stls" else tls_pop3.pop3s
    rc.write_text(
        f"set no syslog\n"
        f"poll localhost service {port} protocol pop3 auth password:\n"
        f"  user '{BOX}' there with password '{PASSWORD}' is 'nobody' here\n"
        f"  options fetchall sslcertck sslcertfile '{tls_pop3.cert}'{' ssl' if how == 'ssl' else ''}\n"
        f"  mda \"/bin/sh -c 'cat >> {out}'\"\n")
    rc.chmod(0o600)
    env = dict(os.environ, HOME=str(tmp_path))
    proc = subprocess.run(["fetchmail", "-v", "-f", str(rc), "--nodetach", "--pidfile", str(tmp_path / "fm.pid")],
                          capture_output=True, text=True, env=env, timeout=60)
    assert proc.returncode == 0, proc.stdout + proc.stderr
    assert out.read_bytes().endswith(MESSAGE.replace(b"\r\n", b"\n"))  # after its Received: line
    if how == "stls":
        assert "STLS" in proc.stdout + proc.stderr


# ---- settings ----

START_REFUSALS = [
    # key file mode (None: leave it), [TLS] lines beyond the certificate's (None: no certificate), the reason logged
    (0o644, {}, "readable by every user (mode 0644)"),
    (0o602, {}, "writable by other users (mode 0602)"),
    (0o620, {}, "writable by other users (mode 0620)"),
    (None, None, "LoginNeedsTls=Y in System.snm needs CertificateFile and KeyFile"),
]


@pytest.mark.parametrize("service", ["orvex-smtpd", "orvex-pop3d"])
@pytest.mark.parametrize("mode,tls,reason", START_REFUSALS, ids=["0644", "0602", "0620", "login-needs-tls"])
def test_an_unsafe_tls_setup_stops_the_start_with_the_reason(install, service, mode, tls, reason):
    if tls is None:
        with open(install.root / "System.snm", "a") as f:
            f.write("[TLS]\nLoginNeedsTls=Y\n")
    else:
        write_tls_settings(install, **tls)
    if mode is not None:
        (install.root / "tls" / "orvex.key").chmod(mode)
    install.para("SmtpPort", "0")
    install.para("Pop3Port", "0")
    daemon = Daemon(service, install)
    try:
        deadline = time.monotonic() + 30
        while reason not in daemon.log() and time.monotonic() < deadline:
            time.sleep(0.1)
        assert reason in daemon.log()
        assert "listener on port" not in daemon.log()
    finally:
        daemon.stop()


def test_orvexctl_writes_a_private_key_and_a_certificate_for_the_host(install, tmp_path):
    out = tmp_path / "certs"
    install.ctl("tls", "self-signed", "--host", "mail.office.example", "--out", str(out))
    assert (out / "orvex.key").stat().st_mode & 0o777 == 0o600
    text = subprocess.run(["openssl", "x509", "-in", str(out / "orvex.crt"), "-noout", "-text"],
                          capture_output=True, text=True, check=True).stdout
    assert "DNS:mail.office.example" in text
    assert subprocess.run(["openssl", "pkey", "-in", str(out / "orvex.key"), "-noout"]).returncode == 0
    # An existing key is never overwritten.
    again = install.ctl("tls", "self-signed", "--host", "x", "--out", str(out), check=False)
    assert again.returncode != 0 and "exists already" in again.stderr


def test_orvexctl_names_the_files_in_system_snm_only_when_it_has_no_tls_section(install, tmp_path):
    snm = install.root / "System.snm"
    snm.write_text("; the office's resolver\n[Resolver]\nHostServers=N\n")
    first = install.ctl("tls", "self-signed", "--host", "mail.office.example", "--out", str(tmp_path / "a"))
    assert "new [TLS] section" in first.stdout
    text = snm.read_text()
    assert text.startswith("; the office's resolver\n[Resolver]\nHostServers=N\n")
    assert f"[TLS]\nCertificateFile={tmp_path / 'a' / 'orvex.crt'}\nKeyFile={tmp_path / 'a' / 'orvex.key'}\n" in text
    # A second pair leaves the section as it is and prints the lines instead.
    second = install.ctl("tls", "self-signed", "--host", "mail.office.example", "--out", str(tmp_path / "b"))
    assert snm.read_text() == text
    assert f"CertificateFile={tmp_path / 'b' / 'orvex.crt'}" in second.stdout


# ---- reload ----

def outside_address():
    """A local address that is not loopback (LoginNeedsTls spares loopback); None without one."""
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        try:
            s.connect(("192.0.2.1", 9))  # no packet is sent: this only picks the route's address
        except OSError:
            return None
        address = s.getsockname()[0]
    return None if address.startswith("127.") else address


def any_certificate():
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    return context


def smtp_served(port, host="127.0.0.1"):
    """(the certificate STARTTLS shows, DER; the EHLO lines before TLS)."""
    with smtplib.SMTP(host, port, timeout=10) as client:
        client.ehlo("client.example")
        offered = client.esmtp_features
        client.starttls(context=any_certificate())
        return client.sock.getpeercert(binary_form=True), " ".join(offered).upper()


def pop3_served(port, host="127.0.0.1"):
    """(the certificate STLS shows, DER; the CAPA lines before TLS)."""
    client = poplib.POP3(host, port, timeout=10)
    offered = " ".join(client.capa())
    client.stls(context=any_certificate())
    certificate = client.sock.getpeercert(binary_form=True)
    client.quit()
    return certificate, offered


def der(pem_file):
    return ssl.PEM_cert_to_DER_cert(pem_file.read_text())


@pytest.mark.parametrize("service", ["smtp", "pop3"])
def test_sighup_reloads_the_certificate_and_keeps_it_when_the_new_key_is_bad(install, tmp_path, service):
    """A renewed certificate (certbot's deploy hook reloads) reaches new connections; a
    key that does not match keeps the setup in use and the log says why; LoginNeedsTls
    is read again too."""
    write_tls_settings(install)
    tls = install.root / "tls"
    Mailboxes(install)
    if service == "smtp":
        daemon, served = start_on_own_port("orvex-smtpd", install), smtp_served
    else:
        daemon, served = start_on_own_port("orvex-pop3d", install), pop3_served

    reloads = 0

    def reload(count, text):
        nonlocal reloads
        reloads += 1
        daemon.proc.send_signal(signal.SIGHUP)
        # The reload's own line, then its last: new connections get what it read.
        assert wait_until(lambda: daemon.log().count(text) >= count and
                          daemon.log().count("reload: done") + daemon.log().count("reload: no setting changed")
                          >= reloads, timeout=30), daemon.log()

    try:
        assert served(daemon.port)[0] == der(tls / "orvex.crt")
        # Renewed: a new key and certificate in place of the old.
        install.ctl("tls", "self-signed", "--host", "localhost", "--out", str(tmp_path / "renewed"))
        for name in ("orvex.key", "orvex.crt"):
            shutil.copy(tmp_path / "renewed" / name, tls / name)
        reload(1, "reload: TLS certificate")
        assert served(daemon.port)[0] == der(tmp_path / "renewed" / "orvex.crt")

        # A key of another certificate: the renewed pair stays in use.
        install.ctl("tls", "self-signed", "--host", "localhost", "--out", str(tmp_path / "other"))
        shutil.copy(tmp_path / "other" / "orvex.key", tls / "orvex.key")
        reload(1, "reload: the TLS setup in use stays:")
        assert "orvex.key: key values mismatch" in daemon.log()
        assert served(daemon.port)[0] == der(tmp_path / "renewed" / "orvex.crt")

        # LoginNeedsTls switched on, seen by a client that is not on loopback.
        shutil.copy(tmp_path / "renewed" / "orvex.key", tls / "orvex.key")
        outside = outside_address()
        if outside is None:
            pytest.skip("no address but loopback here")
        assert ("AUTH" if service == "smtp" else "USER") in served(daemon.port, outside)[1]
        with open(install.root / "System.snm", "a") as f:
            f.write("LoginNeedsTls=Y\n")  # [TLS] is the file's last section
        reload(2, "reload: TLS certificate")
        assert ("AUTH" if service == "smtp" else "USER") not in served(daemon.port, outside)[1]
    finally:
        assert daemon.stop() == 0


def test_a_certificate_added_by_reload_opens_the_implicit_tls_port(install):
    Mailboxes(install)
    daemon = start_on_own_port("orvex-pop3d", install)
    try:
        cert, _, pop3s = write_tls_settings(install)
        daemon.proc.send_signal(signal.SIGHUP)

        def greeted_over_tls():
            try:
                client = poplib.POP3_SSL("localhost", pop3s, context=verifying_context(cert), timeout=5)
            except OSError:
                return False
            client.quit()
            return True
        assert wait_until(greeted_over_tls, timeout=15), daemon.log()
        assert "STLS" in pop3_served(daemon.port)[1]
    finally:
        assert daemon.stop() == 0
