"""Files root's commands write in the install directory, which the services' account can
write too: a link or a file planted at their names is never written through."""
import os

import pytest

from conftest import BIN, free_port, wait_until


@pytest.fixture
def victim(tmp_path):
    path = tmp_path / "victim"
    path.write_text("kept\n")
    return path


def test_queue_flush_refuses_a_link_planted_at_queue_request(install, victim):
    request = install.root / "Queue.request"
    request.symlink_to(victim)
    refused = install.ctl("queue", "flush", check=False)
    assert refused.returncode != 0 and "symbolic link" in refused.stderr, refused.stderr
    assert victim.read_text() == "kept\n"

    request.unlink()
    install.ctl("queue", "flush")
    assert request.read_text() == "*\n" and not request.is_symlink()


def test_direct_backend_never_writes_through_planted_pid_and_log_links(install, victim, monkeypatch):
    if not (BIN / "orvex-smtpd").exists():
        pytest.skip("orvex-smtpd is not built")
    monkeypatch.setenv("ORVEX_SERVICE_BACKEND", "direct")
    install.para("SmtpPort", str(free_port()))
    log = install.root / "orvex-smtpd.log"
    pid_tmp = install.root / "orvex-smtpd.pid.tmp"

    try:
        # A link at the log's name: the start is refused, the target untouched.
        log.symlink_to(victim)
        refused = install.ctl("service", "start", "smtp", check=False)
        assert refused.returncode != 0 and "symbolic link" in refused.stderr, refused.stderr
        assert install.ctl("service", "status", "smtp", check=False).returncode == 3
        log.unlink()

        # A link at the pid file's temporary name is replaced, never followed.
        pid_tmp.symlink_to(victim)
        install.ctl("service", "start", "smtp")
        assert wait_until(lambda: install.ctl("service", "status", "smtp", check=False).returncode == 0)
    finally:
        install.ctl("service", "stop", "smtp", check=False)
    assert victim.read_text() == "kept\n"
    assert not pid_tmp.exists() and not os.path.islink(pid_tmp)
    assert log.is_file() and not log.is_symlink()
