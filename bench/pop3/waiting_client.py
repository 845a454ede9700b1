#!/usr/bin/python3
"""POP3 load as mail clients make it: each session sends one command and reads its whole
reply before the next (Python's poplib).

    waiting_client.py PORT USER PASSWORD SESSIONS [threads|processes]

Each session: login, STAT, LIST, UIDL, RETR of every message, QUIT. With threads (the
default) the sessions are threads of one Python process and take turns on its
interpreter lock; with processes each session is a process of its own, as separate mail
clients are. Prints one line: messages seconds messages_per_second. Any failed reply
ends it with status 1.
"""
import multiprocessing
import poplib
import queue
import sys
import threading
import time


def session(port, user, password, results):
    try:
        client = poplib.POP3("127.0.0.1", port, timeout=120)
        client.user(user)
        client.pass_(password)
        count, _ = client.stat()
        client.list()
        client.uidl()
        for number in range(1, count + 1):
            client.retr(number)
        client.quit()
        results.put(count)
    except Exception as e:  # reported once by the main program
        results.put(repr(e))


def main():
    port, user, password, sessions = int(sys.argv[1]), sys.argv[2], sys.argv[3], int(sys.argv[4])
    mode = sys.argv[5] if len(sys.argv) > 5 else "threads"
    if mode == "threads":
        results, runner = queue.Queue(), threading.Thread
    elif mode == "processes":
        results, runner = multiprocessing.Queue(), multiprocessing.Process
    else:
        sys.exit(f"waiting_client: unknown mode {mode}")
    runners = [runner(target=session, args=(port, user, password, results)) for _ in range(sessions)]
    start = time.monotonic()
    for r in runners:
        r.start()
    outcomes = [results.get() for _ in runners]
    for r in runners:
        r.join()
    elapsed = time.monotonic() - start
    failures = [o for o in outcomes if not isinstance(o, int)]
    if failures:
        sys.exit(f"waiting_client: {failures[0]}")
    messages = sum(outcomes)
    print(f"{messages} {elapsed:.3f} {messages / elapsed:.1f}")


if __name__ == "__main__":
    main()
