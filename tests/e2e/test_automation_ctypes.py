"""liborvexobj.so loaded by a real foreign caller: Python's ctypes, as a web page's
script would load it. The library runs in a child Python process (so that a sanitizer
build can put its runtime first); the child runs a list of member calls given as JSON
on standard input, so passwords never appear on a command line."""
import ctypes
import json
import os
import pathlib
import poplib
import re
import sqlite3
import subprocess
import sys

import pytest

from conftest import BIN, Daemon, free_port

LIBRARY = BIN / "liborvexobj.so"
E_UNEXPECTED = -2147418113  # 0x8000FFFF


class OrvexObjError(Exception):
    def __init__(self, code, description, source):
        super().__init__(f"{source}: {description} ({code:#x})")
        self.code, self.description, self.source = code, description, source


class OrvexObj:
    """A ctypes binding of the library's C interface."""

    CLASSES = ("Domains", "MailBox", "Server")

    def __init__(self, path):
        self.lib = lib = ctypes.CDLL(str(path))
        lib.OrvexObj_FreeString.argtypes = [ctypes.c_void_p]
        lib.OrvexObj_GetErrorInfo.argtypes = [ctypes.POINTER(ctypes.c_void_p)] * 2
        for cls in self.CLASSES:
            getattr(lib, f"OrvexObj_{cls}_Create").restype = ctypes.c_void_p
            getattr(lib, f"OrvexObj_{cls}_Free").argtypes = [ctypes.c_void_p]

    def create(self, cls):
        return ctypes.c_void_p(getattr(self.lib, f"OrvexObj_{cls}_Create")())

    def free(self, cls, handle):
        getattr(self.lib, f"OrvexObj_{cls}_Free")(handle)

    def _take(self, pointer):
        try:
            return ctypes.string_at(pointer.value).decode("utf-8") if pointer.value else ""
        finally:
            self.lib.OrvexObj_FreeString(pointer)

    def _check(self, result):
        if result != 0:
            description, source = ctypes.c_void_p(), ctypes.c_void_p()
            self.lib.OrvexObj_GetErrorInfo(ctypes.byref(description), ctypes.byref(source))
            raise OrvexObjError(result, self._take(description), self._take(source))

    def call(self, cls, handle, member, *args):
        """Calls one member: Get... returns its value, the others return None."""
        fn = getattr(self.lib, f"OrvexObj_{cls}_{member}")
        fn.restype = ctypes.c_int32
        if member in ("GetSize", "GetSmtpPort", "GetPop3Port"):
            value = ctypes.c_int32()
            self._check(fn(handle, ctypes.byref(value)))
            return value.value
        if member.startswith("Get"):
            value = ctypes.c_void_p()
            self._check(fn(handle, ctypes.byref(value)))
            return self._take(value)
        converted = [ctypes.c_int32(a) if isinstance(a, int) else
                     None if a is None else ctypes.c_char_p(a.encode("utf-8")) for a in args]
        self._check(fn(handle, *converted))
        return None


def client_main():
    """The child process: runs [[class, member, args...], ...] from standard input on one
    object per class and prints one result per call."""
    obj = OrvexObj(sys.argv[2])
    handles = {}
    results = []
    for cls, member, *args in json.load(sys.stdin):
        if cls not in handles:
            handles[cls] = obj.create(cls)
            obj.call(cls, handles[cls], "OnStartPage", None)
        try:
            results.append({"value": obj.call(cls, handles[cls], member, *args)})
        except OrvexObjError as e:
            results.append({"code": e.code, "description": e.description, "source": e.source})
    for cls, handle in handles.items():
        obj.call(cls, handle, "OnEndPage")
        obj.free(cls, handle)
    json.dump(results, sys.stdout)


def sanitizer_preload():
    """What a sanitizer build of the library needs loaded first in the process: the ASan
    runtime, and the C++ runtime so that its exception interceptor finds the real one."""
    linked = subprocess.run(["ldd", str(LIBRARY)], capture_output=True, text=True).stdout
    asan = re.search(r"libasan\.so\S* => (\S+)", linked)
    if not asan:
        return None
    cxx = re.search(r"libstdc\+\+\.so\S* => (\S+)", linked)
    return " ".join([asan.group(1)] + ([cxx.group(1)] if cxx else []))


def run_calls(calls, root=None):
    env = {k: v for k, v in os.environ.items() if k != "ORVEX_ROOT"}
    if root is not None:
        env["ORVEX_ROOT"] = str(root)
    preload = sanitizer_preload()
    if preload:
        env["LD_PRELOAD"] = preload
        env["ASAN_OPTIONS"] = "detect_leaks=0"  # the interpreter's own allocations are not ours
    proc = subprocess.run(["/usr/bin/python3", __file__, "client", str(LIBRARY)], input=json.dumps(calls),
                          capture_output=True, text=True, env=env, timeout=60)
    assert proc.returncode == 0, proc.stderr
    return json.loads(proc.stdout)


def encipher(password):
    return subprocess.run([str(BIN / "orvexctl"), "cipher", "encrypt", "--key", "mailbox"], input=password + "\n",
                          capture_output=True, text=True, check=True).stdout.strip()


@pytest.fixture
def office(install):
    con = sqlite3.connect(install.db)
    con.execute("insert into aDomain (tDomain) values ('office.example')")
    for address, name, password, size in [("ann@office.example", "Ann", "old-pass", 5),
                                          ("bob@office.example", "Bob", "bob pass", 10)]:
        con.execute("insert into aLocalBox (MailBox, LocalBox, tDomain, tPassword, tSize, Name) "
                    "values (?, ?, 'office.example', ?, ?, ?)",
                    (address, address.split("@")[0], encipher(password), size, name))
    con.commit()
    con.close()
    return install


def test_page_changes_a_password_and_pop3_accepts_it(office):
    results = run_calls([
        ["MailBox", "SetMailBoxID", "ann@office.example"],
        ["MailBox", "ChangePass", "wrong", "n3w-pass", "n3w-pass"],
        ["MailBox", "GetExecResult"],
        ["MailBox", "ChangePass", "old-pass", "n3w-pass", " n3w-pass "],
        ["MailBox", "GetExecResult"],
        ["MailBox", "GetSize"],
        ["MailBox", "GetPubMails"],
        ["Domains", "GetDomains"],
    ], root=office.root)
    values = [r.get("value") for r in results]
    assert values == [None, None, "2", None, "0", 5000000,
                      "Ann,ann@office.example;Bob,bob@office.example;", "office.example"]
    con = sqlite3.connect(office.db)
    stored = dict(con.execute("select MailBox, tPassword from aLocalBox"))
    assert stored == {"ann@office.example": encipher("n3w-pass"), "bob@office.example": encipher("bob pass")}

    if not (BIN / "orvex-pop3d").exists():
        pytest.skip("orvex-pop3d is not built in this build directory: the POP3 login with the new password "
                    "was not tried")
    port = free_port()
    office.para("Pop3Port", str(port))
    daemon = Daemon("orvex-pop3d", office, port)
    try:
        for password, accepted in [("n3w-pass", True), ("old-pass", False)]:
            pop = poplib.POP3("127.0.0.1", port, timeout=10)
            pop.user("ann@office.example")
            if accepted:
                assert pop.pass_(password).startswith(b"+OK")
                assert pop.stat() == (0, 0)
            else:
                with pytest.raises(poplib.error_proto):
                    pop.pass_(password)
            pop.quit()
    finally:
        daemon.stop()


def test_server_ports_and_failures_reach_the_caller(office, tmp_path):
    results = run_calls([
        ["Server", "SetSmtpPort", 2526],
        ["Server", "GetSmtpPort"],
        ["Server", "SetPop3Port", 70000],
        ["MailBox", "SetMailBoxID", "nobody@office.example' OR '1'='1"],
        ["MailBox", "ChangePass", "", "x", "x"],
        ["MailBox", "GetExecResult"],
    ], root=office.root)
    assert [r.get("value") for r in results[:2]] == [None, 2526]
    assert results[2]["code"] == E_UNEXPECTED and results[2]["source"] == "OrvexObj.Server"
    assert [r.get("value") for r in results[3:]] == [None, None, "-2"]

    # No install directory anywhere: every member fails with the installation message.
    if pathlib.Path("/etc/orvex/orvex.conf").exists():
        pytest.skip("/etc/orvex/orvex.conf exists on this machine")
    results = run_calls([
        ["MailBox", "SetMailBoxID", "ann@office.example"],
        ["MailBox", "ChangePass", "old-pass", "n", "n"],
        ["MailBox", "GetExecResult"],
        ["Domains", "GetDomains"],
    ])
    assert results[1] == {"code": E_UNEXPECTED, "description": "系统注册表损坏，重新安装软件可以解决此问题。",
                          "source": "OrvexObj.MailBox"}
    assert results[2] == {"value": "-1"}
    assert results[3]["source"] == "OrvexObj.Domains"


if __name__ == "__main__" and sys.argv[1:2] == ["client"]:
    client_main()
