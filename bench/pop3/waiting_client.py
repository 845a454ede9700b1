#!/usr/bin/python3
"""POP3 load as mail clients make it: one thread per session, each sending one command and
reading its whole reply before the next (Python's poplib).

    waiting_client.py PORT USER PASSWORD SESSIONS

Each session: login, STAT, LIST, UIDL, RETR of every message, QUIT. Prints one line:
messages seconds messages_per_second. Any failed reply ends it with status 1.
"""
import poplib
import sys
import threading
import time


def session(port, user, password, counts, failures):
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
        counts.append(count)
    except Exception as e:  # reported once by the main thread
        failures.append(repr(e))


def main():
    port, user, password, sessions = int(sys.argv[1]), sys.argv[2], sys.argv[3], int(sys.argv[4])
    counts, failures = [], []
    threads = [threading.Thread(target=session, args=(port, user, password, counts, failures))
               for _ in range(sessions)]
    start = time.monotonic()
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    elapsed = time.monotonic() - start
    if failures:
        sys.exit(f"waiting_client: {failures[0]}")
    messages = sum(counts)
    print(f"{messages} {elapsed:.3f} {messages / elapsed:.1f}")


if __name__ == "__main__":
    main()
