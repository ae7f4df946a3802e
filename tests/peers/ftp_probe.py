#!/usr/bin/env python3
"""Probes the FTP peers: a user login with a listing of ~/testdir in both modes, an anonymous
login, and a login through the firewall proxy. Prints ok:/FAIL: lines; every wait is bounded."""
import argparse
import ftplib

TIMEOUT = 15


def probe(name, address, user, password, passive, path="testdir", proxy=None):
    host, port = address.rsplit(":", 1)
    target = (host, int(port))
    if proxy:
        phost, pport = proxy.rsplit(":", 1)
        target = (phost, int(pport))
        user = "%s@%s:%s" % (user, host, port)
    ftp = ftplib.FTP(timeout=TIMEOUT, encoding="latin-1")  # names are bytes
    try:
        ftp.connect(*target)
        ftp.login(user, password)
        ftp.set_pasv(passive)
        lines = []
        ftp.retrlines("LIST " + path, lines.append)
        if not lines:
            raise RuntimeError("empty listing of " + path)
        return len(lines)
    finally:
        try:
            ftp.close()
        except OSError:
            pass


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--password", required=True)
    ap.add_argument("--proxy")
    ap.add_argument("servers", nargs="+", help="name=host:port")
    a = ap.parse_args()
    for server in a.servers:
        name, address = server.split("=", 1)
        cases = [("user, passive", "kwtest", a.password, True, "testdir", None),
                 ("user, active", "kwtest", a.password, False, "testdir", None),
                 ("anonymous", "anonymous", "kw@example.invalid", True, "pub", None)]
        if a.proxy and name == "vsftpd":
            cases.append(("user through the firewall proxy", "kwtest", a.password, True, "testdir", a.proxy))
        for what, user, password, passive, path, proxy in cases:
            try:
                n = probe(name, address, user, password, passive, path, proxy)
                print("ok: %s %s (%d lines)" % (name, what, n))
            except Exception as e:  # noqa: BLE001 - every failure is reported
                print("FAIL: %s %s: %s" % (name, what, e))


if __name__ == "__main__":
    main()
