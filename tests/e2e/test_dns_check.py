"""orvexctl dns check against a loopback DNS server: a table of zones, each with what
the check must find wrong or missing, and the record it tells the administrator to
publish."""
import copy
import json
import pathlib
import sys

import pytest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "unit" / "outbound"))
from loopback_peers import Peers  # noqa: E402

IP = "192.0.2.10"
OTHER_KEY = ("MCowBQYDK2VwAyEAGb9ECWmEzf6FQbrBZ9w7lshQhqowtrbLDFw4rXAxZuE=")

GOOD = {
    "office.example": {"MX": [[10, "mail.office.example"]],
                       "TXT": ["site-verification=abc", "v=spf1 a:relay.office.example include:_spf.office.example -all"]},
    "_spf.office.example": {"TXT": ["v=spf1 ip4:198.51.100.0/24 redirect=_spf2.office.example"]},
    "_spf2.office.example": {"TXT": ["v=spf1 ip4:192.0.2.0/24 -all"]},
    "relay.office.example": {"A": ["198.51.100.7"]},
    "mail.office.example": {"A": [IP]},
    "10.2.0.192.in-addr.arpa": {"PTR": ["mail.office.example"]},
    "_dmarc.office.example": {"TXT": ["v=DMARC1; p=quarantine; rua=mailto:postmaster@office.example"]},
}


def zone_with(changes):
    zone = copy.deepcopy(GOOD)
    for name, records in changes.items():
        if records is None:
            zone.pop(name, None)
        else:
            zone[name] = records
    return zone


# (case, zone changes, {check name: (status, text in detail or publish)})
CASES = [
    ("all good", {}, {}),
    ("SPF missing", {"office.example": {"MX": [[10, "mail.office.example"]], "TXT": ["site-verification=abc"]}},
     {"SPF": ("missing", 'office.example. IN TXT "v=spf1 mx ip4:192.0.2.10 ~all"')}),
    ("SPF without the address",
     {"office.example": {"MX": [[10, "mail.office.example"]], "TXT": ["v=spf1 ip4:198.51.100.0/24 ~all"]}},
     {"SPF": ("wrong", 'office.example. IN TXT "v=spf1 ip4:192.0.2.10 ip4:198.51.100.0/24 ~all"')}),
    ("wrong DKIM key", {"e1._domainkey.office.example": {"TXT": ["v=DKIM1; k=ed25519; p=" + OTHER_KEY]}},
     {"DKIM e1": ("wrong", 'e1._domainkey.office.example. IN TXT ( "v=DKIM1; k=ed25519; p=')}),
    ("no DMARC", {"_dmarc.office.example": None},
     {"DMARC": ("missing", '_dmarc.office.example. IN TXT "v=DMARC1; p=none; rua=mailto:postmaster@office.example"')}),
    ("PTR not forward-confirmed",
     {"10.2.0.192.in-addr.arpa": {"PTR": ["host.isp.test"]}, "host.isp.test": {"A": ["203.0.113.5"]}},
     {"PTR 192.0.2.10": ("wrong", "host.isp.test. IN A 192.0.2.10")}),
    ("no PTR", {"10.2.0.192.in-addr.arpa": None},
     {"PTR 192.0.2.10": ("missing", "10.2.0.192.in-addr.arpa. IN PTR mail.office.example.")}),
    ("no MX", {"office.example": {"TXT": GOOD["office.example"]["TXT"]}},
     {"MX": ("missing", "office.example. IN MX 10 mail.office.example.")}),
]


@pytest.fixture
def office(install, tmp_path):
    install.ctl("domain", "add", "office.example")
    install.ctl("dkim", "keygen", "office.example", "--selector", "r1")
    install.ctl("dkim", "keygen", "office.example", "--selector", "e1", "--algorithm", "ed25519")
    keys = {k["name"]: {"TXT": [k["record"]]} for k in json.loads(install.ctl("dkim", "list", "--json").stdout)}
    peers = Peers({"zone": {}, "spool": str(tmp_path / "spool")})
    (install.root / "System.snm").write_text(f"[DNS Server]\n127.0.0.1:{peers.dns_port}=1\n[Resolver]\nHostServers=N\n")
    yield install, peers, keys
    peers.stop()


def serve(peers, zone):
    with peers.zone.lock:
        peers.zone.zone = {name.lower(): records for name, records in zone.items()}


@pytest.mark.parametrize("case,changes,expected", CASES, ids=[c[0] for c in CASES])
def test_zones(office, case, changes, expected):
    install, peers, keys = office
    serve(peers, zone_with({**keys, **changes} if changes else keys))
    proc = install.ctl("dns", "check", "office.example", "--ip", IP, "--json", check=False)
    checks = {c["check"]: c for c in json.loads(proc.stdout)}
    assert list(checks) == ["MX", "exchanger mail.office.example", "PTR 192.0.2.10", "SPF", "DKIM r1", "DKIM e1",
                            "DMARC"] or case == "no MX", proc.stdout
    for name, check in checks.items():
        if name in expected:
            status, text = expected[name]
            assert check["status"] == status, (case, check)
            assert text in check["publish"] + check["detail"], (case, check)
        else:
            assert check["status"] == "OK", (case, check)
    assert proc.returncode == (0 if not expected else 1), proc.stdout


def test_text_output_and_the_first_exchanger_as_sending_address(office):
    install, peers, keys = office
    serve(peers, zone_with(keys))
    proc = install.ctl("dns", "check", "office.example", check=False)
    assert proc.returncode == 0, proc.stdout
    lines = proc.stdout.splitlines()
    assert lines[0] == "OK\tMX\t10 mail.office.example"
    assert "OK\tPTR 192.0.2.10\t192.0.2.10 -> mail.office.example -> 192.0.2.10" in lines
    assert any(line.startswith("OK\tSPF\t") and "pass for 192.0.2.10" in line for line in lines)

    serve(peers, zone_with({**keys, "_dmarc.office.example": None}))
    proc = install.ctl("dns", "check", "office.example", check=False)
    assert proc.returncode == 1
    assert ("missing\tDMARC\t_dmarc.office.example has no DMARC record\n\tpublish: _dmarc.office.example. IN TXT "
            '"v=DMARC1; p=none; rua=mailto:postmaster@office.example"') in proc.stdout
    bad = install.ctl("dns", "check", "office.example", "--ip", "not-an-ip", check=False)
    assert bad.returncode == 2
