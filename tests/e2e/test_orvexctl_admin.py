"""orvexctl domain, mailbox, group and watch on a real install directory."""
import sqlite3
import subprocess

import pytest

from conftest import BIN


def rows(install, sql, *args):
    con = sqlite3.connect(install.db)
    try:
        return con.execute(sql, args).fetchall()
    finally:
        con.close()


def lines(proc):
    return proc.stdout.splitlines()


def fails(install, *args, input=None, code=None, message=None):
    proc = install.ctl(*args, input=input, check=False)
    assert proc.returncode != 0, args
    if code is not None:
        assert proc.returncode == code, (args, proc.stderr)
    assert len(proc.stderr.strip().splitlines()) == 1, proc.stderr
    if message is not None:
        assert message in proc.stderr, proc.stderr
    return proc


def enciphered(password):
    return subprocess.run([str(BIN / "orvexctl"), "cipher", "encrypt", "--key", "mailbox"], input=password + "\n",
                          capture_output=True, text=True, check=True).stdout.strip()


@pytest.fixture
def office(install):
    install.ctl("domain", "add", "office.example")
    return install


def test_domain_commands(install):
    install.ctl("domain", "add", "office.example")
    install.ctl("domain", "add", " second.example ")
    assert lines(install.ctl("domain", "list")) == ["office.example", "second.example"]

    install.ctl("domain", "rename", "SECOND.example", "renamed.example")
    install.ctl("domain", "rename", "renamed.example", "Renamed.Example")  # a change of case only
    assert lines(install.ctl("domain", "list")) == ["office.example", "Renamed.Example"]

    for args, message in [
        (("domain", "add", "OFFICE.example"), "exists already"),
        (("domain", "add", "bad name.example"), "not a domain name"),
        (("domain", "add", "a@b.example"), "not a domain name"),
        (("domain", "add", "  "), "empty"),
        (("domain", "rename", "none.example", "x.example"), 'The domain "none.example" doesn\'t exist.'),
        (("domain", "rename", "office.example", "renamed.example"), "exists already"),
        (("domain", "del", "none.example"), 'The domain "none.example" doesn\'t exist.'),
        (("domain", "frob"), "bad arguments"),
    ]:
        fails(install, *args, message=message)

    install.ctl("domain", "del", "renamed.example")
    assert lines(install.ctl("domain", "list")) == ["office.example"]


def test_mailbox_add_takes_dialog_defaults_and_password_from_stdin(office):
    office.ctl("mailbox", "add", "Ann@office.example", input="it's \"s3cret\"\nignored second line\n")
    [(mailbox, localbox, domain, password, size, relay, dont_backup, locked, admin, male, forward, passdate)] = rows(
        office, "select MailBox, LocalBox, tDomain, tPassword, tSize, SendOut, Forward, tLocked, tAdmin, Gender,"
                " ForwardMail, tPassDate from aLocalBox")
    assert (mailbox, localbox, domain) == ("Ann@office.example", "Ann", "office.example")
    assert password == enciphered("it's \"s3cret\"")
    assert (size, relay, dont_backup, locked, admin, male, forward) == (2, 1, 0, 0, 0, 1, "")
    assert len(passdate) == 19
    assert lines(office.ctl("mailbox", "list")) == ["Ann@office.example"]


def test_mailbox_set_show_passwd_and_del(office):
    office.ctl("mailbox", "add", "ann@office.example", "--size", "5", "--name", "Ann Lee", input="first\n")
    office.ctl("mailbox", "set", "ANN@office.example", "--size=200", "--no-relay", "--dont-backup", "--locked",
               "--admin", "--female", "--tel", "123", "--mobile", "456", "--depart", "Sales", "--duty", "Head")
    shown = dict(line.split(": ", 1) if ": " in line else (line[:-1], "")
                 for line in lines(office.ctl("mailbox", "show", "ann@office.example")))
    assert shown["MailBox"] == "ann@office.example"
    assert (shown["Size"], shown["Relay"], shown["DontBackup"], shown["Locked"], shown["Admin"]) == \
        ("200", "no", "yes", "yes", "yes")
    assert (shown["Gender"], shown["Name"], shown["Tel"], shown["Mobile"], shown["Depart"], shown["Duty"]) == \
        ("female", "Ann Lee", "123", "456", "Sales", "Head")
    assert not any("first" in v or enciphered("first") in v for v in shown.values()), "no password is shown"
    assert rows(office, "select tPassword from aLocalBox") == [(enciphered("first"),)]

    office.ctl("mailbox", "set", "ann@office.example", "--relay", "--backup", "--unlocked", "--no-admin", "--male")
    assert rows(office, "select SendOut, Forward, tLocked, tAdmin, Gender, tSize from aLocalBox") == \
        [(1, 0, 0, 0, 1, 200)]

    office.ctl("mailbox", "passwd", "ann@office.example", input="second\n")
    assert rows(office, "select tPassword from aLocalBox") == [(enciphered("second"),)]

    con = sqlite3.connect(office.db)
    con.execute("insert into aInetBox (tCaption, tLocalBox) values ('isp', 'ann@office.example'), ('other', 'x@y')")
    con.commit()
    con.close()
    office.ctl("mailbox", "del", "Ann@Office.Example")
    assert rows(office, "select count(*) from aLocalBox") == [(0,)]
    assert rows(office, "select tCaption from aInetBox") == [("other",)]


def test_deleted_mailbox_leaves_groups_and_backup_list(office):
    for box in ("ann", "bob", "joann"):
        office.ctl("mailbox", "add", f"{box}@office.example", input="pw\n")
    for group in ("team@office.example", "solo@office.example"):
        office.ctl("group", "add", group)
    for member in ("bob@office.example", "ann@office.example", "joann@office.example"):
        office.ctl("group", "member-add", "team@office.example", member)
    office.ctl("group", "member-add", "solo@office.example", "ann@office.example")
    office.ctl("watch", "add", "ann@office.example")
    office.ctl("watch", "add", "bob@office.example")

    office.ctl("mailbox", "del", "ANN@office.example")
    assert lines(office.ctl("mailbox", "list")) == ["bob@office.example", "joann@office.example"]
    assert lines(office.ctl("group", "list", "team@office.example")) == ["bob@office.example", "joann@office.example"]
    assert lines(office.ctl("group", "list", "solo@office.example")) == []
    assert lines(office.ctl("watch", "list")) == ["bob@office.example"]
    assert "group" in office.ctl("mailbox", "--help").stdout


def test_mailbox_refuses_bad_input(office):
    office.ctl("mailbox", "add", "ann@office.example", input="pw\n")
    for args, stdin, message in [
        (("mailbox", "add", "ANN@office.example"), "pw\n", "exists already"),
        (("mailbox", "add", "bob@elsewhere.example"), "pw\n", "'elsewhere.example' is not listed"),
        (("mailbox", "add", "bob@office.example", "--size", "0"), "pw\n", "from 1 to 200"),
        (("mailbox", "add", "bob@office.example", "--size", "201"), "pw\n", "from 1 to 200"),
        (("mailbox", "add", "bob@office.example", "--size", "2x"), "pw\n", "from 1 to 200"),
        (("mailbox", "add", "bob@office.example", "--frob"), "pw\n", "unknown option"),
        (("mailbox", "add", "bob@office.example"), "", "no password"),
        (("mailbox", "add", "bob@office.example"), "   \n", "password is empty"),
        (("mailbox", "add", "bob"), "pw\n", "name@domain"),
        (("mailbox", "add", "b b@office.example"), "pw\n", "not a valid mailbox name"),
        (("mailbox", "set", "ann@office.example", "--size", "300"), None, "from 1 to 200"),
        (("mailbox", "set", "ann@office.example"), None, "nothing to set"),
        (("mailbox", "set", "zed@office.example", "--locked"), None,
         'The LocalMailBox "zed@office.example" doesn\'t exist.'),
        (("mailbox", "passwd", "zed@office.example"), "pw\n", "doesn't exist"),
        (("mailbox", "show", "zed@office.example"), None, "doesn't exist"),
        (("mailbox", "del", "zed@office.example"), None, 'The LocalMailBox "zed@office.example" doesn\'t exist.'),
    ]:
        fails(office, *args, input=stdin, message=message)
    assert lines(office.ctl("mailbox", "list")) == ["ann@office.example"]
    assert rows(office, "select tSize from aLocalBox") == [(2,)]


def test_group_commands(office):
    for box in ("ann", "bob", "cat"):
        office.ctl("mailbox", "add", f"{box}@office.example", input="pw\n")
    office.ctl("group", "add", "sales@office.example")
    assert lines(office.ctl("group", "list")) == ["sales@office.example"]
    assert lines(office.ctl("group", "list", "sales@office.example")) == []

    office.ctl("group", "member-add", "sales@office.example", "ann@office.example")
    office.ctl("group", "member-add", "SALES@office.example", "bob@office.example")
    again = office.ctl("group", "member-add", "sales@office.example", "ANN@office.example")
    assert "already" in again.stderr
    assert lines(office.ctl("group", "list", "sales@office.example")) == ["ann@office.example", "bob@office.example"]
    assert rows(office, "select tMail from aMailGroup") == [("ann@office.example\r\nbob@office.example\r\n",)]

    office.ctl("group", "member-del", "sales@office.example", "Ann@office.example")
    office.ctl("group", "rename", "sales@office.example", "team@office.example")
    assert lines(office.ctl("group", "list")) == ["team@office.example"]
    assert lines(office.ctl("group", "list", "team@office.example")) == ["bob@office.example"]

    for args, message in [
        (("group", "add", "TEAM@office.example"), "exists already"),
        (("group", "add", "ann@office.example"), "is a mailbox"),
        (("group", "add", "nogroup"), "name@domain"),
        (("group", "rename", "none@office.example", "x@office.example"), "doesn't exist"),
        (("group", "member-add", "team@office.example", "zed@office.example"), "not a local mailbox"),
        (("group", "member-add", "none@office.example", "ann@office.example"), "doesn't exist"),
        (("group", "member-del", "team@office.example", "cat@office.example"), "is not a member"),
        (("group", "list", "none@office.example"), "doesn't exist"),
        (("group", "del", "none@office.example"), 'The MailGroup "none@office.example" doesn\'t exist.'),
    ]:
        fails(office, *args, message=message)

    office.ctl("group", "del", "team@office.example")
    assert lines(office.ctl("group", "list")) == []


def test_watch_commands(office):
    office.ctl("mailbox", "add", "boss@office.example", input="pw\n")
    office.ctl("mailbox", "add", "audit@office.example", input="pw\n")
    office.ctl("watch", "add", "boss@office.example")
    office.ctl("watch", "add", " audit@office.example ")
    assert "already" in office.ctl("watch", "add", "BOSS@office.example").stderr
    assert lines(office.ctl("watch", "list")) == ["boss@office.example", "audit@office.example"]

    fails(office, "watch", "add", "zed@office.example", message="not a local mailbox")
    office.ctl("watch", "del", "Boss@office.example")
    fails(office, "watch", "del", "boss@office.example", code=1, message="not a backup mailbox")
    assert lines(office.ctl("watch", "list")) == ["audit@office.example"]


def test_help_of_every_admin_command(install):
    for command in ("domain", "mailbox", "group", "watch"):
        proc = install.ctl(command, "--help")
        assert proc.stdout.startswith("usage: orvexctl")
