#!/usr/bin/python3
"""IMAP load as mail clients make it: each session sends one command and reads its whole
reply before the next (Python's imaplib), each session a process of its own.

    waiting_client.py select PORT USER PASSWORD COUNT
        one session SELECTs INBOX COUNT times; prints: selects seconds selects_per_second
    waiting_client.py fetch PORT USER PASSWORD SESSIONS
        SESSIONS sessions at once, each FETCHing BODY.PEEK[] of every message of INBOX one
        by one; prints: messages seconds messages_per_second
    waiting_client.py resync PORT USER PASSWORD COUNT CHANGES
        one session SELECTs INBOX with CONDSTORE, notes HIGHESTMODSEQ, changes the flags of
        CHANGES messages spread over the mailbox (toggling \\Flagged), then asks
        UID FETCH 1:* (FLAGS) (CHANGEDSINCE n) COUNT times, each answer holding exactly
        those messages; prints: resyncs seconds resyncs_per_second

Any failed or unexpected reply ends it with status 1.
"""
import imaplib
import multiprocessing
import sys
import time


def login(port, user, password):
    client = imaplib.IMAP4("127.0.0.1", port, timeout=300)
    client.login(user, password)
    return client


def check(reply, what):
    typ, data = reply
    if typ != "OK":
        raise RuntimeError(f"{what}: {typ} {data}")
    return data


def select(port, user, password, count):
    client = login(port, user, password)
    start = time.monotonic()
    for _ in range(count):
        if int(check(client.select("INBOX"), "SELECT")[0]) < 1:
            raise RuntimeError("SELECT: INBOX empty")
    elapsed = time.monotonic() - start
    client.logout()
    return count, elapsed


def fetch_session(port, user, password, results):
    try:
        client = login(port, user, password)
        count = int(check(client.select("INBOX"), "SELECT")[0])
        for number in range(1, count + 1):
            data = check(client.fetch(str(number), "(BODY.PEEK[])"), "FETCH")
            if not isinstance(data[0], tuple) or len(data[0][1]) < 1000:
                raise RuntimeError(f"FETCH {number}: no message text")
        client.logout()
        results.put(count)
    except Exception as e:  # reported once by the main program
        results.put(repr(e))


def fetch(port, user, password, sessions):
    results = multiprocessing.Queue()
    runners = [multiprocessing.Process(target=fetch_session, args=(port, user, password, results))
               for _ in range(sessions)]
    start = time.monotonic()
    for r in runners:
        r.start()
    outcomes = [results.get() for _ in runners]
    for r in runners:
        r.join()
    elapsed = time.monotonic() - start
    failures = [o for o in outcomes if not isinstance(o, int)]
    if failures:
        raise RuntimeError(failures[0])
    return sum(outcomes), elapsed


def resync(port, user, password, count, changes):
    client = login(port, user, password)
    check(client.enable("CONDSTORE"), "ENABLE")
    messages = int(check(client.select("INBOX"), "SELECT")[0])
    modseq = int(client.untagged_responses["HIGHESTMODSEQ"][0])
    flagged = check(client.search(None, "FLAGGED"), "SEARCH")[0].split()
    change = "-FLAGS.SILENT" if flagged else "+FLAGS.SILENT"
    step = messages // changes
    for i in range(changes):
        check(client.store(str(1 + i * step), change, "(\\Flagged)"), "STORE")
    start = time.monotonic()
    for _ in range(count):
        data = check(client.uid("FETCH", "1:*", "(FLAGS)", f"(CHANGEDSINCE {modseq})"), "UID FETCH")
        if len(data) != changes:
            raise RuntimeError(f"resync gave {len(data)} messages, not {changes}")
    elapsed = time.monotonic() - start
    client.logout()
    return count, elapsed


def main():
    mode, port, user, password, n = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4], int(sys.argv[5])
    try:
        if mode == "select":
            done, elapsed = select(port, user, password, n)
        elif mode == "fetch":
            done, elapsed = fetch(port, user, password, n)
        elif mode == "resync":
            done, elapsed = resync(port, user, password, n, int(sys.argv[6]))
        else:
            sys.exit(f"waiting_client: unknown mode {mode}")
    except Exception as e:
        sys.exit(f"waiting_client: {e!r}")
    print(f"{done} {elapsed:.3f} {done / elapsed:.1f}")


if __name__ == "__main__":
    main()
