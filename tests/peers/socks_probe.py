#!/usr/bin/python3
"""Probe the SOCKS peers on 127.0.0.1, using the test sshd as the far end (its banner shows
that bytes really come through).

  socks_probe.py --socks4 PORT --socks4a PORT --target SSHPORT

--socks4 is danted (CONNECT and BIND, no 4A), --socks4a is ssh -D (CONNECT, 4A, no BIND).
Prints one "ok: ..." or "FAIL: ..." line per probe."""
import argparse
import socket
import struct

HOST = '127.0.0.1'
TIMEOUT = 10.0
GRANTED, REJECTED = 90, 91


def recv_exactly(sock, n):
    data = b''
    while len(data) < n:
        chunk = sock.recv(n - len(data))
        if not chunk:
            raise EOFError(f'proxy closed after {len(data)} of {n} bytes')
        data += chunk
    return data


def reply(sock):
    """SOCKS 4 reply: (version, code, address, port)."""
    vn, cd, port = struct.unpack('!BBH', recv_exactly(sock, 4))
    return vn, cd, socket.inet_ntoa(recv_exactly(sock, 4)), port


def request(proxy_port, command, ip, port, hostname=None):
    sock = socket.create_connection((HOST, proxy_port), timeout=TIMEOUT)
    msg = struct.pack('!BBH', 4, command, port) + socket.inet_aton(ip) + b'kwtest\0'
    if hostname:  # 4A: 0.0.0.x as the address, the name after the user id
        msg += hostname.encode() + b'\0'
    sock.sendall(msg)
    return sock


def banner(sock):
    line = b''
    while not line.endswith(b'\n') and len(line) < 256:
        chunk = sock.recv(1)
        if not chunk:
            break
        line += chunk
    return line.decode(errors='replace').strip()


def closed_port():
    """A loopback port that nothing listens on (just released by us)."""
    with socket.socket() as s:
        s.bind((HOST, 0))
        return s.getsockname()[1]


def connect_through(proxy_port, target_port, hostname=None):
    ip = '0.0.0.1' if hostname else HOST
    with request(proxy_port, 1, ip, target_port, hostname) as sock:
        vn, cd, _, _ = reply(sock)
        if (vn, cd) != (0, GRANTED):
            return f'FAIL: reply version {vn} code {cd}, want 0 {GRANTED}'
        text = banner(sock)
        if not text.startswith('SSH-2.0-'):
            return f'FAIL: granted, but the far end said {text!r}'
        return f'ok: ({text})'


def refused(proxy_port, ip, port, hostname=None):
    with request(proxy_port, 1, ip, port, hostname) as sock:
        vn, cd, _, _ = reply(sock)
    if cd != REJECTED:
        return f'FAIL: reply version {vn} code {cd}, want code {REJECTED}'
    return f'ok: (code {cd})'


def bind(proxy_port, primary_port):
    """BIND as for active FTP: the proxy listens, a peer from the primary server's address
    connects, the second reply names it, and data flows both ways."""
    with request(proxy_port, 2, HOST, primary_port) as sock:
        vn, cd, ip, port = reply(sock)
        if cd != GRANTED:
            return f'FAIL: first reply version {vn} code {cd}'
        if ip == '0.0.0.0':
            ip = HOST
        with socket.create_connection((ip, port), timeout=TIMEOUT) as peer:
            vn, cd, ip2, port2 = reply(sock)
            if cd != GRANTED:
                return f'FAIL: second reply version {vn} code {cd}'
            if (ip2, port2) != peer.getsockname():
                return f'FAIL: second reply names {ip2}:{port2}, the peer is {peer.getsockname()}'
            peer.sendall(b'to-client\n')
            got = recv_exactly(sock, 10)
            sock.sendall(b'to-peer\n')
            back = recv_exactly(peer, 8)
        if (got, back) != (b'to-client\n', b'to-peer\n'):
            return f'FAIL: relayed {got!r} / {back!r}'
        return f'ok: (listened on {ip}:{port})'


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--socks4', type=int, required=True)
    ap.add_argument('--socks4a', type=int, required=True)
    ap.add_argument('--target', type=int, required=True)
    a = ap.parse_args()
    probes = [
        (f'socks4 CONNECT via :{a.socks4}', lambda: connect_through(a.socks4, a.target)),
        (f'socks4 CONNECT to a closed port via :{a.socks4}', lambda: refused(a.socks4, HOST, closed_port())),
        (f'socks4a CONNECT refused by :{a.socks4} (no 4A)',
         lambda: refused(a.socks4, '0.0.0.1', a.target, 'localhost')),
        (f'socks4 BIND via :{a.socks4}', lambda: bind(a.socks4, a.target)),
        (f'socks4a CONNECT localhost via :{a.socks4a}', lambda: connect_through(a.socks4a, a.target, 'localhost')),
        (f'socks4 CONNECT via :{a.socks4a}', lambda: connect_through(a.socks4a, a.target)),
    ]
    for tag, probe in probes:
        try:
            result = probe()
        except (OSError, EOFError) as e:
            result = f'FAIL: {type(e).__name__}: {e}'
        status, _, detail = result.partition(': ')
        print(f'{status}: {tag} {detail}', flush=True)


if __name__ == '__main__':
    main()
