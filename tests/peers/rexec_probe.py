#!/usr/bin/python3
"""Probe a netkit in.rexecd on 127.0.0.1: one login per user running a command through that
user's login shell, refused logins, and the separate stderr connection.

  rexec_probe.py --port N --password PW --command CMD USER=LINE|LINE|... ...

Prints one "ok: ..." or "FAIL: ..." line per probe."""
import argparse
import socket
import time

HOST = '127.0.0.1'
DEADLINE = 15.0  # seconds for any one exchange; netkit waits a second or two before refusing


def read_to_eof(sock, deadline):
    """Everything the server sends until it closes, or None on time-out."""
    out = b''
    while True:
        left = deadline - time.monotonic()
        if left <= 0:
            return None
        sock.settimeout(left)
        try:
            chunk = sock.recv(65536)
        except socket.timeout:
            return None
        if not chunk:
            return out
        out += chunk


def rexec(port, user, password, command, stderr_listener=None):
    """Sends one request; returns (connection, stderr connection or None)."""
    sock = socket.create_connection((HOST, port), timeout=DEADLINE)
    if stderr_listener:
        sock.sendall(str(stderr_listener.getsockname()[1]).encode() + b'\0')
    else:
        sock.sendall(b'\0')
    sock.sendall(b'\0'.join(x.encode() for x in (user, password, command)) + b'\0')
    err = None
    if stderr_listener:
        stderr_listener.settimeout(DEADLINE)
        err, _ = stderr_listener.accept()
    return sock, err


def probe_login(port, password, command, user, want):
    sock, _ = rexec(port, user, password, command)
    with sock:
        data = read_to_eof(sock, time.monotonic() + DEADLINE)
    if data is None:
        return f'FAIL: rexec {user}: no end of output within {DEADLINE:.0f} s'
    if data[:1] != b'\0':
        return f'FAIL: rexec {user}: refused: {data!r}'
    got = data[1:].decode(errors='replace').splitlines()
    if got != want:
        return f'FAIL: rexec {user}: got {got}, want {want}'
    return f'ok: rexec {user} ({got[0].rsplit("/", 1)[-1]})'


def probe_refused(port, tag, user, password):
    # netkit sends no error byte for a wrong password or an unknown user: it just closes
    t0 = time.monotonic()
    sock, _ = rexec(port, user, password, 'echo should-not-run')
    with sock:
        data = read_to_eof(sock, t0 + DEADLINE)
    if data is None:
        return f'FAIL: rexec {tag}: still open after {DEADLINE:.0f} s'
    if data:
        return f'FAIL: rexec {tag}: expected a close without a byte, got {data[:80]!r}'
    return f'ok: rexec {tag} refused (closed without a byte after {time.monotonic() - t0:.1f} s)'


def probe_stderr(port, password, user):
    with socket.socket() as listener:
        listener.bind((HOST, 0))
        listener.listen(1)
        sock, err = rexec(port, user, password, 'echo out; echo err >&2', listener)
    with sock, err:
        deadline = time.monotonic() + DEADLINE
        out = read_to_eof(sock, deadline)
        errout = read_to_eof(err, deadline)
    if out != b'\0out\n' or errout != b'err\n':
        return f'FAIL: rexec stderr connection: stdout {out!r}, stderr {errout!r}'
    return 'ok: rexec stdout and stderr on separate connections'


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--port', type=int, required=True)
    ap.add_argument('--password', required=True)
    ap.add_argument('--command', required=True)
    ap.add_argument('--logins-only', action='store_true', help='skip the refused logins and stderr')
    ap.add_argument('expect', nargs='+', help='USER=LINE|LINE|...')
    a = ap.parse_args()
    users = [e.split('=', 1) for e in a.expect]
    first = users[0][0]
    probes = [(u, lambda u=u, w=w: probe_login(a.port, a.password, a.command, u, w.split('|')))
              for u, w in users]
    if not a.logins_only:
        probes += [
            ('wrong password', lambda: probe_refused(a.port, 'wrong password', first, a.password + 'x')),
            ('unknown user', lambda: probe_refused(a.port, 'unknown user', 'kwnosuchuser', a.password)),
            ('stderr connection', lambda: probe_stderr(a.port, a.password, first)),
        ]
    for tag, probe in probes:
        try:
            print(probe(), flush=True)
        except OSError as e:
            print(f'FAIL: rexec {tag}: {type(e).__name__}: {e}', flush=True)


if __name__ == '__main__':
    main()
