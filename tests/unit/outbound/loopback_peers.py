"""Outside peers of outbound delivery, all on loopback: a DNS server (dnslib) with a
zone given as data, and receiving SMTP servers (aiosmtpd) on 127.0.0.x addresses that
share one port, each with its own scripted behaviour.

Used as a module by the end-to-end tests (Peers) and as a program by the unit tests:
    /usr/bin/python3 loopback_peers.py CONFIG.json
prints one JSON line {"dns_port": N, "smtp_port": N} once everything listens, and runs
until its standard input closes.

Configuration:
    {"zone": {"example.test": {"MX": [[10, "mx1.example.test"]]},
              "mx1.example.test": {"A": ["127.0.0.2"]}},
     "smtp": [{"ip": "127.0.0.2",
               "greeting": "554 no service",          # optional
               "rcpt": {"user@example.test": "451 4.7.1 later"},  # optional, by recipient
               "auth": {"user": "secret"},            # optional: AUTH accounts
               "auth_mechanisms": ["PLAIN"],          # optional: the only ones offered
               "tls": {"cert": "/c.pem", "key": "/k.pem",   # optional: offers STARTTLS
                       "max_version": "TLSv1_1"},     # (up to that version),
                                                      # and AUTH only after it
               "ehlo": false}],                       # optional: refuses EHLO, takes HELO
     "spool": "/dir",          # each accepted message: NNNNN.env (envelope) + NNNNN.eml
     "query_log": "/file"}     # optional: one line "name TYPE" per DNS query
Names of the zone not listed answer NXDOMAIN; a listed name without the asked type
answers with no records; {"RCODE": "SERVFAIL"} makes a name answer with that code.
A null MX is {"MX": [[0, "."]]}. TXT records are texts (cut into strings of 255 octets
on the wire), PTR records names.
"""
import itertools
import json
import os
import socket
import ssl
import sys
import threading
import warnings

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import SMTP, AuthResult
from dnslib import AAAA, MX, PTR, QTYPE, RCODE, RR, TXT, A, CNAME, DNSLabel
from dnslib.server import BaseResolver, DNSLogger, DNSServer


class ZoneResolver(BaseResolver):
    def __init__(self, zone, query_log=None):
        self.zone = {name.lower().rstrip("."): records for name, records in zone.items()}
        self.query_log = query_log
        self.lock = threading.Lock()

    def set_records(self, name, records):
        """Replaces a name's records while the server runs."""
        with self.lock:
            self.zone[name.lower().rstrip(".")] = records

    def resolve(self, request, handler):
        reply = request.reply()
        name = str(request.q.qname).lower().rstrip(".")
        qtype = QTYPE[request.q.qtype]
        if self.query_log:
            with self.lock, open(self.query_log, "a") as log:
                log.write(f"{name} {qtype}\n")
        with self.lock:
            records = self.zone.get(name)
        if records is None:
            reply.header.rcode = RCODE.NXDOMAIN
            return reply
        if "RCODE" in records:
            reply.header.rcode = getattr(RCODE, records["RCODE"])
            return reply
        label = DNSLabel(name)
        for value in records.get(qtype, []):
            if qtype == "MX":
                rdata = MX(value[1], value[0])
            elif qtype == "A":
                rdata = A(value)
            elif qtype == "AAAA":
                rdata = AAAA(value)
            elif qtype == "CNAME":
                rdata = CNAME(value)
            elif qtype == "PTR":
                rdata = PTR(value)
            elif qtype == "TXT":
                data = value.encode()
                rdata = TXT([data[i:i + 255] for i in range(0, len(data), 255)] or [b""])
            else:
                continue
            reply.add_answer(RR(label, getattr(QTYPE, qtype), rdata=rdata, ttl=60))
        return reply


class ScriptedSMTP(SMTP):
    """Accepts AUTH after HELO as well as after EHLO, as many servers do; refuses EHLO
    when its plan says so. Remembers which greeting the client used."""

    plan = {}

    async def smtp_HELO(self, hostname):
        await super().smtp_HELO(hostname)
        self.session.extended_smtp = True
        self.session.verb = "HELO"

    async def smtp_EHLO(self, hostname):
        if self.plan.get("ehlo", True) is False:
            await self.push("502 5.5.1 EHLO not implemented")
            return
        await super().smtp_EHLO(hostname)
        self.session.verb = "EHLO"


class SpoolHandler:
    counter = itertools.count(1)
    counter_lock = threading.Lock()

    def __init__(self, ip, plan, spool):
        self.ip = ip
        self.rcpt = {k.lower(): v for k, v in plan.get("rcpt", {}).items()}
        self.spool = spool

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        scripted = self.rcpt.get(address.lower())
        if scripted:
            return scripted
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        with self.counter_lock:
            n = next(self.counter)
        base = os.path.join(self.spool, f"{n:05d}")
        with open(base + ".eml", "wb") as f:
            f.write(envelope.original_content or envelope.content)
        fields = {"server": self.ip, "mail_from": envelope.mail_from, "rcpt": ",".join(envelope.rcpt_tos),
                  "login": session.auth_data or "", "helo": session.host_name,
                  "verb": getattr(session, "verb", ""), "tls": "1" if server._tls_protocol else "0"}
        with open(base + ".env.tmp", "w") as f:
            f.writelines(f"{k}={v}\n" for k, v in fields.items())
        os.rename(base + ".env.tmp", base + ".env")
        return "250 2.0.0 queued"


class ScriptedController(Controller):
    def __init__(self, handler, ip, port, plan):
        self.plan = plan
        accounts = plan.get("auth")
        kwargs = {}
        if accounts is not None:
            def authenticator(server, session, envelope, mechanism, auth_data):
                login = auth_data.login.decode()
                ok = accounts.get(login) == auth_data.password.decode()
                return AuthResult(success=ok, handled=False, auth_data=login if ok else None)
            kwargs = {"authenticator": authenticator, "auth_require_tls": "tls" in plan, "auth_required": False}
            offered = plan.get("auth_mechanisms")
            if offered is not None:
                kwargs["auth_exclude_mechanism"] = [m for m in ("LOGIN", "PLAIN") if m not in offered]
        if "tls" in plan:
            context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
            context.load_cert_chain(plan["tls"]["cert"], plan["tls"]["key"])
            if "max_version" in plan["tls"]:  # a server stuck on old TLS versions
                warnings.simplefilter("ignore", DeprecationWarning)
                context.minimum_version = ssl.TLSVersion.MINIMUM_SUPPORTED
                context.maximum_version = getattr(ssl.TLSVersion, plan["tls"]["max_version"])
            kwargs["tls_context"] = context
        super().__init__(handler, hostname=ip, port=port, ready_timeout=10, **kwargs)

    def factory(self):
        server = ScriptedSMTP(self.handler, **self.SMTP_kwargs)
        server.plan = self.plan
        greeting = self.plan.get("greeting")
        if greeting:
            async def scripted_greeting():
                await server.push(greeting)
                server.transport.close()
            server._handle_client = scripted_greeting  # answers only the greeting
        return server

    def _trigger_server(self):
        # The default readiness probe speaks SMTP; a scripted greeting may close at once.
        with socket.create_connection((self.hostname, self.port), timeout=5):
            pass


def _free_port(ip):
    with socket.socket() as s:
        s.bind((ip, 0))
        return s.getsockname()[1]


class Peers:
    """The DNS server and the SMTP servers of one configuration, started at once."""

    def __init__(self, config):
        self.config = config
        self.spool = config["spool"]
        os.makedirs(self.spool, exist_ok=True)
        self.zone = ZoneResolver(config.get("zone", {}), config.get("query_log"))
        self.dns = DNSServer(self.zone, address="127.0.0.1",
                             port=0, logger=DNSLogger(log="-request,-reply,-truncated,-error,-recv,-send,-data"))
        self.dns.start_thread()
        self.dns_port = self.dns.server.server_address[1]
        self.controllers = []
        servers = config.get("smtp", [])
        self.smtp_port = config.get("port") or _free_port(servers[0]["ip"] if servers else "127.0.0.1")
        for plan in servers:
            controller = ScriptedController(SpoolHandler(plan["ip"], plan, self.spool), plan["ip"], self.smtp_port,
                                            plan)
            controller.start()
            self.controllers.append(controller)

    def received(self):
        """Every accepted message so far: (envelope dict, message bytes), in order. The
        envelope holds server, mail_from, rcpt, login, helo, verb (EHLO or HELO) and tls
        ("1" when the message came over TLS)."""
        out = []
        for name in sorted(os.listdir(self.spool)):
            if name.endswith(".env"):
                base = os.path.join(self.spool, name[:-4])
                with open(base + ".env") as f:
                    envelope = dict(line.rstrip("\n").split("=", 1) for line in f)
                with open(base + ".eml", "rb") as f:
                    out.append((envelope, f.read()))
        return out

    def stop(self):
        for controller in self.controllers:
            controller.stop()
        self.dns.stop()


def main():
    with open(sys.argv[1]) as f:
        config = json.load(f)
    peers = Peers(config)
    print(json.dumps({"dns_port": peers.dns_port, "smtp_port": peers.smtp_port}), flush=True)
    sys.stdin.read()
    peers.stop()


if __name__ == "__main__":
    main()
