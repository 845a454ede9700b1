"""Real rspamd (Debian's package) as orvex-smtpd's mail filter: rspamd runs in milter
mode on a loopback port with a private configuration and no redis, started here.
GTUBE is rejected with rspamd's reply and never stored, a clean message is stored with
rspamd's Authentication-Results header, and rspamd down gives the configured action."""
import shutil
import signal
import smtplib
import subprocess

import pytest

from conftest import free_port, wait_for_port

GTUBE = "XJS*C4JDBQADN1.NSBN3*2IDNEN*GTUBE-STANDARD-ANTI-UBE-TEST-EMAIL*C.34X"

# The packaged configuration with one worker: the milter proxy scanning by itself. No
# DNS server answers (lookups fail fast) and loopback counts as any client.
RSPAMD_CONF = """
.include "$CONFDIR/common.conf"
options {
    pidfile = "$RUNDIR/rspamd.pid";
    .include "$CONFDIR/options.inc"
    local_addrs = [];
    dns { nameserver = ["127.0.0.1:1"]; timeout = 0.5s; retransmits = 1; }
}
logging { type = "file"; filename = "$LOGDIR/rspamd.log"; level = "info"; }
worker "rspamd_proxy" {
    bind_socket = "127.0.0.1:%d";
    milter = yes;
    timeout = 120s;
    count = 1;
    upstream "local" { default = yes; self_scan = yes; }
}
"""
MILTER_HEADERS = """
use = ["authentication-results"];
skip_local = false;
skip_authenticated = false;
"""

pytestmark = pytest.mark.skipif(shutil.which("rspamd") is None, reason="rspamd is not installed")


def message(body):
    return (f"From: someone@outside.example\r\nTo: bob@office.example\r\nSubject: rspamd\r\n"
            f"Message-ID: <1@outside.example>\r\nDate: Sun, 13 Dec 2026 16:00:00 +0000\r\n\r\n{body}\r\n")


@pytest.fixture(scope="module")
def rspamd(tmp_path_factory):
    conf = tmp_path_factory.mktemp("rspamd")
    port = free_port()
    (conf / "rspamd.conf").write_text(RSPAMD_CONF % port)
    (conf / "local.d").mkdir()
    (conf / "local.d" / "milter_headers.conf").write_text(MILTER_HEADERS)
    variables = [f"--var={name}={conf}" for name in ("LOCAL_CONFDIR", "RUNDIR", "DBDIR", "LOGDIR")]
    proc = subprocess.Popen(["rspamd", "-f", "-i", "-c", str(conf / "rspamd.conf"), "--var=CONFDIR=/etc/rspamd",
                             *variables], stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT,
                            start_new_session=True)
    log = lambda: (conf / "rspamd.log").read_text(errors="replace") if (conf / "rspamd.log").exists() else ""
    # Loading the packaged rules takes a while on a busy machine.
    wait_for_port(port, proc, log, timeout=240)
    proc.port = port
    yield proc
    stop(proc)


def stop(proc):
    if proc.poll() is None:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(30)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def start_office(mail_office, port, down):
    with open(mail_office.install.root / "System.snm", "a") as f:
        f.write(f"[Milter]\nrspamd=inet:127.0.0.1:{port} connect=5 command=60 body=120 down={down}\n")
    mail_office.start()


def send(office, body):
    with smtplib.SMTP("127.0.0.1", office.port, timeout=180) as client:
        client.ehlo("client.example")
        client.sendmail("someone@outside.example", ["bob@office.example"], message(body))


def test_gtube_rejected_and_a_clean_message_gets_authentication_results(mail_office, rspamd):
    start_office(mail_office, rspamd.port, "tempfail")
    with pytest.raises(smtplib.SMTPDataError) as error:
        send(mail_office, GTUBE)
    assert (error.value.smtp_code, error.value.smtp_error) == (554, b"5.7.1 Gtube pattern")
    assert mail_office.rows("SELECT COUNT(*) FROM aLocalMsg")[0][0] == 0
    assert list(mail_office.install.data.glob("*")) == []

    send(mail_office, "Hello, a clean message about the meeting on Monday.")
    [(rcpt, stored)] = mail_office.stored()
    assert rcpt == "bob@office.example"
    assert b"\r\nAuthentication-Results: " in stored
    assert stored.endswith(b"\r\n\r\nHello, a clean message about the meeting on Monday.\r\n")


@pytest.mark.parametrize("down,accepted", [("tempfail", False), ("accept", True)])
def test_rspamd_down_gives_the_configured_action(mail_office, rspamd, down, accepted):
    stop(rspamd)  # the last tests of the module: rspamd stays down
    start_office(mail_office, rspamd.port, down)
    if accepted:
        send(mail_office, "Hello while the filter is down.")
        assert len(mail_office.stored()) == 1
    else:
        with pytest.raises(smtplib.SMTPDataError) as error:
            send(mail_office, "Hello while the filter is down.")
        assert (error.value.smtp_code, error.value.smtp_error) == (
            451, b"4.7.1 Service unavailable - try again later")
        assert mail_office.stored() == []
