"""orvexctl init, para and cipher on a real install directory."""
import sqlite3
import subprocess

from conftest import BIN, Install


def test_init_creates_every_table_and_refuses_to_overwrite(tmp_path):
    inst = Install(tmp_path / "root")
    assert (inst.root / "Data").is_dir()
    con = sqlite3.connect(inst.db)
    tables = {r[0] for r in con.execute("select name from sqlite_master where type='table'")}
    assert {"aPara", "aLocalBox", "aDomain", "aMailGroup", "aWatch", "aInetBox", "aTimeZone",
            "aLocalMsg", "aOutMsg", "aEvent"} <= tables
    assert con.execute("select count(*) from aTimeZone").fetchone()[0] == 24
    assert oct(inst.db.stat().st_mode & 0o777) == "0o640"
    con.execute("insert into aDomain (tDomain) values ('kept.example')")
    con.commit()
    con.close()

    again = inst.ctl("init", check=False)
    assert again.returncode != 0
    assert "exists already" in again.stderr
    con = sqlite3.connect(inst.db)
    assert con.execute("select count(*) from aDomain").fetchone()[0] == 1


def test_para_get_set_list(install):
    cases = [("smtpport", " 2525 ", "SmtpPort", "2525"),
             ("MailManage", "it's \"quoted\"", "mailmanage", "it's \"quoted\"")]
    for set_name, value, get_name, expected in cases:
        install.ctl("para", "set", set_name, value)
        assert install.ctl("para", "get", get_name).stdout == expected + "\n"
    listing = install.ctl("para", "list").stdout.splitlines()
    assert "SmtpPort=2525" in listing
    assert install.ctl("para", "get", "NoSuchName").stdout == "\n"


def test_errors_are_one_line_and_non_zero(tmp_path):
    proc = subprocess.run([str(BIN / "orvexctl"), "--root", str(tmp_path / "none"), "para", "get", "SmtpPort"],
                          capture_output=True, text=True)
    assert proc.returncode != 0
    assert len(proc.stderr.strip().splitlines()) == 1
    for args in (["nosuch"], ["para", "frob"], ["cipher", "encrypt", "--key", "other", "x"]):
        proc = subprocess.run([str(BIN / "orvexctl"), *args], capture_output=True, text=True)
        assert proc.returncode == 2, args
        assert proc.stderr.strip()


def test_cipher_round_trip_from_stdin():
    enc = subprocess.run([str(BIN / "orvexctl"), "cipher", "encrypt", "--key", "mailbox"],
                         input="s3cret pass\n", capture_output=True, text=True, check=True).stdout.strip()
    assert len(enc) == 32 and enc == enc.upper()
    dec = subprocess.run([str(BIN / "orvexctl"), "cipher", "decrypt", "--key", "mailbox", enc],
                         capture_output=True, text=True, check=True).stdout
    assert dec == "s3cret pass\n"
