"""orvexctl obj: the automation members for shell and CGI scripts, as JSON."""
import json
import sqlite3
import subprocess

from conftest import BIN


def obj(install, *args, input=None):
    proc = install.ctl("obj", *args, input=input, check=False)
    return proc.returncode, json.loads(proc.stdout) if proc.stdout.strip() else None, proc.stderr


def add_mailbox(install, address, password, size=10, name="Owner"):
    cipher = subprocess.run([str(BIN / "orvexctl"), "cipher", "encrypt", "--key", "mailbox"], input=password + "\n",
                            capture_output=True, text=True, check=True).stdout.strip()
    con = sqlite3.connect(install.db)
    con.execute("insert into aLocalBox (MailBox, tPassword, tSize, Name) values (?, ?, ?, ?)",
                (address, cipher, size, name))
    con.commit()
    con.close()
    return cipher


def test_change_pass_reads_passwords_from_stdin(install):
    add_mailbox(install, "ann@office.example", "old pw")
    cases = [("wrong\nnew\nnew\n", 2), ("old pw\nnew\nnewer\n", 3), ("old pw\nnew one\n new one \n", 0),
             ("old pw\nx\nx\n", 2)]
    for stdin, code in cases:
        rc, out, err = obj(install, "mailbox", "change-pass", "ann@office.example", input=stdin)
        assert (rc, out) == (0, {"MailBoxID": "ann@office.example", "ExecResult": code}), stdin
        # No password is ever printed.
        assert "new" not in json.dumps(out) + err and "old" not in err
    rc, out, _ = obj(install, "mailbox", "change-pass", "nobody@office.example", input="\nx\nx\n")
    assert out["ExecResult"] == -2
    # Too few lines on standard input: nothing changes.
    rc, out, err = obj(install, "mailbox", "change-pass", "ann@office.example", input="new one\n")
    assert rc == 2 and "standard input" in err


def test_size_pub_mails_domains_and_ports(install):
    add_mailbox(install, "ann@office.example", "pw", size=5, name="Ann")
    add_mailbox(install, "huge@office.example", "pw", size=3000, name="Huge")
    sqlite3.connect(install.db).execute("insert into aDomain (tDomain) values ('office.example')").connection.commit()
    expected = [
        (("mailbox", "size", "ANN@office.example"), 0, {"MailBoxID": "ANN@office.example", "ExecResult": 0,
                                                          "Size": 5000000}),
        (("mailbox", "size", "none@office.example"), 0, {"MailBoxID": "none@office.example", "ExecResult": 2,
                                                           "Size": 0}),
        (("mailbox", "pub-mails"), 0, {"PubMails": "Ann,ann@office.example;Huge,huge@office.example;",
                                       "ExecResult": 1}),
        (("domains",), 0, {"Domains": "office.example"}),
        (("server", "smtp-port", "2526"), 0, {"SmtpPort": 2526}),
        (("server", "pop3-port"), 0, {"Pop3Port": 110}),
    ]
    for args, rc, out in expected:
        assert obj(install, *args)[:2] == (rc, out), args
    assert install.ctl("para", "get", "SmtpPort").stdout == "2526\n"

    rc, out, err = obj(install, "mailbox", "size", "huge@office.example")
    assert rc == 1 and out["ExecResult"] == 1
    assert out["Error"]["Code"] == -2147418113 and out["Error"]["Source"] == "OrvexObj.MailBox"
    assert "32-bit" in out["Error"]["Description"] and err.strip()
    rc, out, _ = obj(install, "server", "pop3-port", "0")
    assert rc == 1 and out["Error"]["Source"] == "OrvexObj.Server"
    assert install.ctl("para", "get", "Pop3Port").stdout == "110\n"


def test_web_port_in_the_web_configuration(install):
    conf = install.root / "Web" / "conf" / "httpd.conf"
    conf.parent.mkdir(parents=True)
    conf.write_text("ServerRoot \"web\"\nPort 8080\nUser www\n")
    assert obj(install, "server", "web-port")[:2] == (0, {"WebPort": 8080})
    assert obj(install, "server", "web-port", "81")[:2] == (0, {"WebPort": 81})
    assert conf.read_text() == "ServerRoot \"web\"\nPort 81\nUser www\n"
    conf.write_text("Port eighty\n")
    rc, out, _ = obj(install, "server", "web-port")
    assert rc == 1 and "Port eighty" in out["Error"]["Description"]
