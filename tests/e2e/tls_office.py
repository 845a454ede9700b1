"""A mail office with TLS: a key and certificate made by `orvexctl tls self-signed`
for "localhost", named in System.snm's [TLS] with free implicit-TLS ports."""
import socket
import ssl

from conftest import Daemon, free_port

BOX = "joe@office.example"
PASSWORD = "s3cret"


def write_tls_settings(install, **extra):
    """Makes the key and certificate, which orvexctl names in a new [TLS] section, and
    adds the ports there; returns (certificate path, smtps port, pop3s port)."""
    install.ctl("tls", "self-signed", "--host", "localhost")
    cert = install.root / "tls" / "orvex.crt"
    smtps, pop3s = free_port(), free_port()
    lines = ["[TLS]", f"SmtpsPort={smtps}", f"Pop3sPort={pop3s}"] + [f"{k}={v}" for k, v in extra.items()]
    with open(install.root / "System.snm", "a") as f:
        f.write("\n".join(lines) + "\n")
    return cert, smtps, pop3s


def verifying_context(cert):
    """A client context that trusts only the office's certificate, TLS 1.2 at least."""
    context = ssl.create_default_context(cafile=str(cert))
    context.minimum_version = ssl.TLSVersion.TLSv1_2
    return context


def start_pop3(install):
    """orvex-pop3d on a free port of the install directory."""
    port = free_port()
    install.para("Pop3Port", str(port))
    return Daemon("orvex-pop3d", install, port)


def hostname():
    return socket.gethostname()


def raw_reply(sock):
    """One whole SMTP reply (all its lines) read off a socket."""
    data = b""
    while not data.endswith(b"\r\n") or data.split(b"\r\n")[-2][3:4] == b"-":
        chunk = sock.recv(4096)
        if not chunk:
            break
        data += chunk
    return data
