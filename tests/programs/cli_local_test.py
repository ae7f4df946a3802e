#!/usr/bin/env python3
"""kelpwire-cli on file:// URLs, run as a program on real trees.

Usage: cli_local_test.py PATH-TO-kelpwire-cli [unittest options]

Listings are compared field by field with ls; the file commands are checked on trees with
links, a link loop, special files and hostile names; the command line's usage errors, the
questions on a terminal and what reaches the terminal are checked as a user meets them. Parts that need root (a throwaway
user, devices, groups) say so and are skipped without it, or with KW_SKIP_PEERS=1.
"""
import grp
import json
import os
import pty
import pwd
import select
import shutil
import socket
import stat
import subprocess
import sys
import tempfile
import time
import unittest

CLI = None
THROWAWAY = 61234  # a user id no account has
IS_ROOT = os.geteuid() == 0
SKIP_ROOT = os.environ.get("KW_SKIP_PEERS") == "1"

HOSTILE = [b"sp ace", b"q'uote\"", b"new\nline", b"raw\xff\xfe", b"$(touch pwned)", b";rm -rf x",
           b"-dash", b"--help", b"README", b"readme", "t\u00e9l\u00e9".encode(), b"back\\slash", b"tab\there"]


def read_text(path):
    with open(path) as f:
        return f.read()


def url(path):
    if isinstance(path, bytes):
        path = os.fsdecode(path)
    return "file://" + path


class Cli:
    """Runs kelpwire-cli with a private configuration, no terminal, a timeout."""

    def __init__(self, home, user=None, binary=None, env=None):
        self.home = home
        self.user = user
        self.binary = binary or CLI
        self.extra = env or {}

    def environment(self):
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": self.home, "LC_ALL": "C.UTF-8",
               "XDG_CONFIG_HOME": os.path.join(self.home, "config"),
               "XDG_STATE_HOME": os.path.join(self.home, "state"),
               "XDG_RUNTIME_DIR": os.path.join(self.home, "run"), "TZ": "UTC"}
        env.update(self.extra)
        return env

    def run(self, *args, cwd=None, timeout=120):
        env = self.environment()
        kwargs = {}
        if self.user is not None:
            kwargs = {"user": self.user, "group": self.user, "extra_groups": []}
        argv = [self.binary] + [os.fsencode(a) if isinstance(a, bytes) else a for a in args]
        return subprocess.run(argv, stdin=subprocess.DEVNULL, capture_output=True, env=env, cwd=cwd or self.home,
                              timeout=timeout, **kwargs)

    def run_on_terminal(self, *args, answers=(), timeout=60):
        """Runs with standard input and error on a pseudo-terminal; each answer is typed once
        the output so far holds its prompt. Answers the exit status and all the terminal showed."""
        env = self.environment()
        pid, fd = pty.fork()
        if pid == 0:
            os.chdir(self.home)
            os.execve(self.binary, [self.binary] + list(args), env)
        shown, pending, deadline = b"", list(answers), time.monotonic() + timeout
        try:
            while time.monotonic() < deadline:
                if pending and pending[0][0] in shown:
                    prompt, reply = pending.pop(0)
                    shown = shown.replace(prompt, b"<" + prompt + b">", 1)
                    os.write(fd, reply)
                ready, _, _ = select.select([fd], [], [], 0.2)
                if not ready:
                    continue
                try:
                    data = os.read(fd, 65536)
                except OSError:  # the program ended and closed its side
                    break
                if not data:
                    break
                shown += data
        finally:
            os.close(fd)
        for _ in range(100):
            done, status = os.waitpid(pid, os.WNOHANG)
            if done:
                return os.waitstatus_to_exitcode(status), shown
            time.sleep(0.1)
        os.kill(pid, 9)
        os.waitpid(pid, 0)
        raise AssertionError("kelpwire-cli did not end: " + shown.decode(errors="replace"))

    def ls(self, path):
        r = self.run("ls", url(path))
        entries = {}
        for line in r.stdout.decode("utf-8").splitlines():
            e = json.loads(line)
            # Bytes that are not UTF-8 come as "\udcXX"; surrogateescape turns them back.
            entries[e["name"].encode("utf-8", "surrogateescape")] = e
        return r, entries


def make_home(owner=None):
    home = tempfile.mkdtemp(prefix="kwcli-home.")
    for sub in ("config", "state", "run"):
        os.mkdir(os.path.join(home, sub), 0o700)
    if owner is not None:
        os.chmod(home, 0o755)
        for root, dirs, files in os.walk(home):
            for name in dirs + files:
                os.chown(os.path.join(root, name), owner, owner)
        os.chown(home, owner, owner)
    return home


def ls_fields(path, follow):
    """Mode text, owner, group, size and ISO time of one entry as ls prints them."""
    args = ["ls", "-ld" + ("L" if follow else ""), "--time-style=full-iso", "--", path]
    r = subprocess.run(args, capture_output=True, env={"LC_ALL": "C", "TZ": "UTC", "PATH": os.environ["PATH"]})
    if r.returncode != 0:
        return None
    parts = r.stdout.split(None, 8)
    mode, owner, group = parts[0].decode(), parts[2].decode(), parts[3].decode()
    if mode[0] in "cb":  # "major, minor" stand where the size is
        size, day, clock = None, parts[6], parts[7]
    else:
        size, day, clock = int(parts[4]), parts[5], parts[6]
    return {"mode": mode, "owner": owner, "group": group, "size": size,
            "mtime": day.decode() + "T" + clock.decode() + "Z"}


def octal_of(mode_text):
    bits = 0
    for i, (ch, bit) in enumerate(zip(mode_text[1:10], [0o400, 0o200, 0o100, 0o40, 0o20, 0o10, 4, 2, 1])):
        if ch in "rwx":
            bits |= bit
        if ch in "sStT":
            if ch in "st":
                bits |= bit
            bits |= {2: 0o4000, 5: 0o2000, 8: 0o1000}[i]
    return bits


TYPE_OF_LS = {"-": 100, "d": 1, "s": -5, "c": -8, "b": -8, "p": -6}


def type_of_ls(mode_text):
    """The type code of an entry that is no link: a file with an execute bit is 107."""
    if mode_text[0] == "-" and octal_of(mode_text) & 0o111:
        return 107
    return TYPE_OF_LS[mode_text[0]]


def tree_of(root):
    """What a tree holds, for comparing copies: kind, bytes or link text, mode."""
    out = {}
    for dirpath, dirs, files in os.walk(os.fsencode(root)):
        for name in dirs + files:
            p = os.path.join(dirpath, name)
            st = os.lstat(p)
            rel = os.path.relpath(p, os.fsencode(root))
            if stat.S_ISLNK(st.st_mode):
                out[rel] = ("link", os.readlink(p))
            elif stat.S_ISDIR(st.st_mode):
                out[rel] = ("dir", stat.S_IMODE(st.st_mode))
            elif stat.S_ISREG(st.st_mode):
                with open(p, "rb") as f:
                    out[rel] = ("file", f.read(), stat.S_IMODE(st.st_mode))
            else:
                out[rel] = ("special", stat.S_IFMT(st.st_mode))
    return out


def build_hostile_tree(root):
    root = os.fsencode(root)
    os.mkdir(os.path.join(root, b"dir"))
    for i, name in enumerate(HOSTILE):
        with open(os.path.join(root, name), "wb") as f:
            f.write(b"x" * (i + 1))
        with open(os.path.join(root, b"dir", name), "wb") as f:
            f.write(name)
    os.chmod(os.path.join(root, b"README"), 0o4751)
    os.symlink(b"README", os.path.join(root, b"link to file"))
    os.symlink(b"dir", os.path.join(root, b"link\nto dir"))
    os.symlink(b"no/where", os.path.join(root, b"dangling"))
    os.symlink(b"loop2", os.path.join(root, b"loop1"))
    os.symlink(b"loop1", os.path.join(root, b"loop2"))
    os.mkfifo(os.path.join(root, b"fifo"))
    s = socket.socket(socket.AF_UNIX)
    s.bind(os.path.join(root, b"sock"))
    s.close()
    os.utime(os.path.join(root, b"README"), ns=(1, 1234567890123456789))
    return root


class ListingTest(unittest.TestCase):
    def setUp(self):
        self.home = make_home()
        self.tmp = tempfile.mkdtemp(prefix="kwcli-tree.")
        self.cli = Cli(self.home)

    def tearDown(self):
        shutil.rmtree(self.home, ignore_errors=True)
        shutil.rmtree(self.tmp, ignore_errors=True)

    def test_ls_matches_ls_field_by_field(self):
        root = build_hostile_tree(self.tmp)
        if IS_ROOT and not SKIP_ROOT:
            os.mknod(os.path.join(root, b"null"), 0o600 | stat.S_IFCHR, os.makedev(1, 3))
        r, entries = self.cli.ls(self.tmp)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(sorted(entries), sorted(os.listdir(root)))
        for name, e in entries.items():
            with self.subTest(name=name):
                path = os.path.join(root, name)
                # Every entry as ls -l shows it, a link's own attributes too.
                own = ls_fields(path, follow=False)
                is_link = own["mode"][0] == "l"
                self.assertEqual(e["perms"], "%04o" % octal_of(own["mode"]))
                self.assertEqual(e["owner"], own["owner"])
                self.assertEqual(e["group"], own["group"])
                self.assertEqual(e["mtime"], own["mtime"])
                if own["mode"][0] == "d":
                    self.assertEqual(e["size"], -1, "a directory's own size is no figure of the tree")
                elif own["size"] is not None:
                    self.assertEqual(e["size"], own["size"], "a link shows its own size")
                if is_link:
                    self.assertEqual(e["link"].encode("utf-8", "surrogateescape"), os.readlink(path))
                    target = ls_fields(path, follow=True)
                    target_kind = target["mode"][0] if target else None
                    self.assertEqual(e["type"], {None: -1, "d": 4}.get(target_kind, 111))
                    self.assertEqual(e["target_type"], None if target is None else TYPE_OF_LS[target_kind])
                else:
                    self.assertIsNone(e["link"])
                    self.assertIsNone(e["target_type"])
                    self.assertEqual(e["type"], type_of_ls(own["mode"]))
        self.assertEqual(entries[b"README"]["perms"], "4751")
        self.assertEqual(entries[b"README"]["mtime"], "2009-02-13T23:31:30.123456789Z")
        self.assertEqual(entries[b"loop1"]["type"], -1)
        self.assertNotEqual(entries[b"README"]["size"], entries[b"readme"]["size"], "names are exact")

    def test_ls_of_one_entry_and_of_missing_paths(self):
        with open(os.path.join(self.tmp, "one"), "w") as f:
            f.write("12345")
        r = self.cli.run("ls", url(os.path.join(self.tmp, "one")))
        self.assertEqual(r.returncode, 0)
        self.assertEqual(json.loads(r.stdout)["size"], 5)
        r = self.cli.run("ls", url(os.path.join(self.tmp, "missing")))
        self.assertEqual(r.returncode, 1)
        self.assertIn(b"No such file or directory", r.stderr)

    def test_bad_usage_exits_2_and_says_why_before_anything_is_done(self):
        here = url(self.tmp)
        missing = os.path.join(self.tmp, "no-password-here")
        made = os.path.join(self.tmp, "made")
        cases = [
            ((), "Usage: kelpwire-cli"),
            (("ls",), "URL is required"),
            (("cp", here), "URL"),
            (("chmod", "9z", here), "the mode must be octal"),
            (("chmod", "0", here), "the mode must be octal"),
            (("--no-such-option", "ls", here), "unknown option --no-such-option"),
            (("ls", here, "--no-such-option"), "unknown option --no-such-option"),
            (("mkdir", url(made), "--no-such-option"), "unknown option --no-such-option"),
            (("frobnicate", here), 'unknown command "frobnicate"'),
            (("ls", self.tmp), "not a URL"),
            (("mkdir", "made"), "not a URL"),
            (("ls", "gopher://host/"), "unknown scheme gopher"),
            (("--password-file",), "--password-file"),
            (("--password-file", missing, "mkdir", url(made)), "--password-file cannot be read"),
            (("--password-file", self.tmp, "ls", here), "Is a directory"),
            (("--log-level", "0", "ls", here), "--log-level"),
            (("ls", here, "--log-level", "7"), "not in range 1 to 6"),
            (("--replace", "--stop", "ls", here), "excludes"),
            (("mkdir",), "URL is required"),
            (("chgrp", "wheel"), "URL is required"),
        ]
        for args, says in cases:
            with self.subTest(args=args):
                r = self.cli.run(*args)
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertIn(says.encode(), r.stderr)
                self.assertEqual(r.stdout, b"")
        self.assertFalse(os.path.exists(made), "nothing is done on bad usage")

    def test_options_stand_anywhere_and_each_command_has_its_help(self):
        with open(os.path.join(self.tmp, "one"), "w") as f:
            f.write("1")
        for args in (("--json", "ls", url(self.tmp)), ("ls", "--json", url(self.tmp)), ("ls", url(self.tmp), "--json")):
            with self.subTest(args=args):
                r = self.cli.run(*args)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual([json.loads(line)["name"] for line in r.stdout.splitlines()], ["one"])
        for command, says in (("cp", b"TARGET"), ("chmod", b"MODE"), ("parse-listing", b"--ls")):
            r = self.cli.run(command, "--help")
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertIn(b"Usage: kelpwire-cli " + command.encode(), r.stdout)
            self.assertIn(says, r.stdout)
        r = self.cli.run("--help")
        self.assertEqual(r.returncode, 0)
        for command in (b"ls", b"cp", b"mv", b"rm", b"mkdir", b"touch", b"ln", b"chmod", b"chgrp", b"du"):
            self.assertIn(b"\n  " + command + b" ", r.stdout)

    def test_get_and_put_on_the_local_disk_copy(self):
        saved = os.path.join(self.tmp, "saved")
        with open(saved, "w") as f:
            f.write("contents\n")
        os.mkdir(os.path.join(self.tmp, "into"))
        for args, made in ((("get", url(saved), os.path.join(self.tmp, "got")), "got"),
                           (("put", saved, url(os.path.join(self.tmp, "put"))), "put"),
                           (("get", url(saved), os.path.join(self.tmp, "into")), "into/saved")):
            with self.subTest(args=args):
                r = self.cli.run(*args)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(read_text(os.path.join(self.tmp, made)), "contents\n")

    def test_saved_ftp_listings_are_read_in_their_style(self):
        saved = os.path.join(self.tmp, "saved")
        with open(saved, "wb") as f:
            f.write(b"01-12-98  10:30PM       <DIR>          pub\r\n03-01-05  09:00AM   512 caf\xe9.txt\r\n")
        r = self.cli.run("parse-listing", "--ftp-style", "1", saved)
        self.assertEqual(r.returncode, 0, r.stderr)
        entries = [json.loads(line) for line in r.stdout.splitlines()]
        self.assertEqual([(e["name"], e["type"], e["size"], e["mtime"]) for e in entries],
                         [("pub", 1, -1, "1998-01-12T22:30:00.000000000Z"),
                          ("caf\udce9.txt", 100, 512, "2005-03-01T09:00:00.000000000Z")])
        # The same lines are no UNIX listing; a style that is none is bad usage.
        r = self.cli.run("parse-listing", "--ftp-style", "3", saved)
        self.assertEqual(r.returncode, 1)
        self.assertIn(b"no entries of FTP listing style 3", r.stderr)
        r = self.cli.run("parse-listing", "--ftp-style", "10", saved)
        self.assertEqual(r.returncode, 2)
        self.assertEqual(r.stdout, b"")

    def test_an_unknown_host_is_called_so(self):
        try:
            socket.getaddrinfo("nosuchhost.invalid", None)
            self.skipTest("this resolver answers for nosuchhost.invalid")
        except socket.gaierror as e:
            if e.errno != socket.EAI_NONAME:
                self.skipTest("this resolver cannot tell: " + str(e))
        r = self.cli.run("ls", "unix://someone@nosuchhost.invalid/", timeout=60)
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertIn(b"unknown host nosuchhost.invalid", r.stderr)
        self.assertNotIn(b"unreachable", r.stderr)


class CommandsTest(unittest.TestCase):
    def setUp(self):
        self.home = make_home()
        self.tmp = tempfile.mkdtemp(prefix="kwcli-ops.")
        self.cli = Cli(self.home)
        self.src = os.path.join(self.tmp, "src")
        os.mkdir(self.src)
        build_hostile_tree(self.src)
        self.dst = os.path.join(self.tmp, "dst")
        os.mkdir(self.dst)

    def tearDown(self):
        shutil.rmtree(self.home, ignore_errors=True)
        shutil.rmtree(self.tmp, ignore_errors=True)

    def check(self, r, status=0):
        self.assertEqual(r.returncode, status, r.stderr.decode(errors="replace"))
        return r

    def test_cp_mv_rm_of_a_hostile_tree_reach_no_shell(self):
        before = tree_of(self.src)
        self.check(self.cli.run("cp", url(self.src), url(self.dst), cwd=self.tmp))
        self.assertEqual(tree_of(os.path.join(self.dst, "src")), before)
        # Each hostile name on its own, as the only argument.
        for name in HOSTILE:
            self.check(self.cli.run("cp", url(os.path.join(os.fsencode(self.src), name)), url(self.dst), cwd=self.tmp))
            with open(os.path.join(os.fsencode(self.dst), name), "rb") as f:
                self.assertEqual(len(f.read()), HOSTILE.index(name) + 1)
        self.assertFalse(os.path.exists(os.path.join(self.tmp, "pwned")))
        self.assertFalse(os.path.exists(os.path.join(self.home, "pwned")))
        moved = os.path.join(self.tmp, "moved")
        os.mkdir(moved)
        self.check(self.cli.run("mv", url(self.src), url(moved)))
        self.assertFalse(os.path.exists(self.src))
        self.assertEqual(tree_of(os.path.join(moved, "src")), before)
        self.check(self.cli.run("rm", url(os.path.join(moved, "src"))))
        self.assertEqual(os.listdir(moved), [])
        r = self.check(self.cli.run("rm", url(os.path.join(moved, "src"))), 1)
        self.assertIn(b"No such file or directory", r.stderr)

    def test_edit_of_a_local_file_runs_the_editor_on_the_file_itself(self):
        name = "notes $(touch pwned); x.txt"
        path = os.path.join(self.tmp, name)
        with open(path, "w") as f:
            f.write("first\n")
        editor = os.path.join(self.tmp, "editor.sh")
        record = os.path.join(self.tmp, "edited-path")
        with open(editor, "w") as f:
            f.write('#!/bin/sh\nprintf "%s\\n" "$2" > "$1"\nprintf "edited\\n" >> "$2"\n')
        os.chmod(editor, 0o755)
        cases = [
            # $EDITOR, $VISUAL, exit status, what stderr says
            ({"EDITOR": editor + " " + record}, 0, b""),
            ({"VISUAL": editor + " " + record, "EDITOR": "false"}, 0, b""),
            ({"EDITOR": "false"}, 1, b"false ended with status 1"),
            ({"EDITOR": "/nonexistent/editor"}, 1, b"cannot find /nonexistent/editor"),
        ]
        for env, status, said in cases:
            with self.subTest(env=env):
                cli = Cli(self.home, env=env)
                r = self.check(cli.run("edit", url(path)), status)
                self.assertIn(said, r.stderr)
        self.assertEqual(read_text(record), path + "\n", "the path is one argument, reaching no shell")
        self.assertEqual(read_text(path), "first\nedited\nedited\n")
        self.assertFalse(os.path.exists(os.path.join(self.tmp, "pwned")))
        r = self.check(Cli(self.home, env={"EDITOR": editor}).run("edit", url(self.tmp)), 1)
        self.assertIn(b"is a directory", r.stderr)

    def test_replacing_asks_and_without_a_terminal_keeps_the_file(self):
        a = os.path.join(self.src, "README")
        target = os.path.join(self.dst, "README")
        with open(target, "w") as f:
            f.write("old")
        r = self.check(self.cli.run("cp", url(a), url(self.dst)), 1)
        self.assertIn(b"already exist", r.stderr)
        self.assertIn(b"no terminal", r.stderr)
        self.assertEqual(read_text(target), "old")
        r = self.check(self.cli.run("--skip", "cp", url(a), url(self.dst)))
        self.assertIn(b"skipped", r.stderr)
        self.assertEqual(read_text(target), "old")
        # Stopped, the run has not done all it was asked.
        r = self.check(self.cli.run("--stop", "cp", url(a), url(self.dst)), 1)
        self.assertIn(b"stopped", r.stderr)
        self.assertEqual(read_text(target), "old")
        self.check(self.cli.run("cp", url(a), url(self.dst), "--replace"))
        self.assertEqual(read_text(target), "x" * (HOSTILE.index(b"README") + 1))
        self.assertEqual(sorted(os.listdir(self.dst)), ["README"], "no backup is left")

    def test_the_question_on_a_terminal_offers_replace_skip_and_stop(self):
        a = os.path.join(self.src, "README")
        target = os.path.join(self.dst, "README")
        for reply, status, kept in ((b"2\n", 0, True), (b"3\n", 1, True), (b"1\n", 0, False)):
            with self.subTest(reply=reply):
                with open(target, "w") as f:
                    f.write("old")
                status_seen, shown = self.cli.run_on_terminal("cp", url(a), url(self.dst), answers=[(b"choice>", reply)])
                self.assertEqual(status_seen, status, shown)
                self.assertRegex(shown, rb"1\) Replace\s+2\) Skip\s+3\) Stop")
                self.assertEqual(read_text(target) == "old", kept)
        # Several clashes: the choice can hold for the rest.
        os.mkdir(os.path.join(self.dst, "src"))
        for name in (b"README", b"readme"):
            with open(os.path.join(os.fsencode(self.dst), b"src", name), "w") as f:
                f.write("old")
        status, shown = self.cli.run_on_terminal("cp", url(os.path.join(self.src, "README")), url(os.path.join(self.src, "readme")),
                                                 url(os.path.join(self.dst, "src")), answers=[(b"choice (add ! to apply to all)>", b"2!\n")])
        self.assertEqual(status, 0, shown)
        self.assertEqual(shown.count(b"already exist"), 1, shown)
        self.assertEqual(read_text(os.path.join(self.dst, "src", "readme")), "old")
        # No answer at all: nothing replaced, and not everything done.
        with open(target, "w") as f:
            f.write("old")
        status, shown = self.cli.run_on_terminal("cp", url(a), url(self.dst), answers=[(b"choice>", b"\x04")])
        self.assertEqual(status, 1, shown)
        self.assertEqual(read_text(target), "old")

    def test_a_target_that_does_not_exist_is_the_new_name(self):
        tree = os.path.join(self.tmp, "tree")
        os.makedirs(os.path.join(tree, "sub"))
        with open(os.path.join(tree, "sub", "f"), "w") as f:
            f.write("in the tree")
        with open(os.path.join(self.tmp, "file"), "w") as f:
            f.write("a file")
        t = lambda *p: os.path.join(self.tmp, *p)
        cases = [
            # (command, sources, target, what the target holds afterwards, whether the source stays)
            ("cp", ["file"], "copy", "a file", True),
            ("cp", ["file"], "dst/copy", "a file", True),
            ("cp", ["file"], "dst", "a file", True),  # an existing directory receives it
            ("cp", ["tree"], "tree copy", "in the tree", True),
            ("cp", ["tree"], "dst/tree copy", "in the tree", True),
            ("mv", ["tree copy"], "dst/moved tree", "in the tree", False),
            ("mv", ["dst/copy"], "moved", "a file", False),
            ("mv", ["moved"], "renamed", "a file", False),
            ("ln", ["file"], "dst/link", "a file", True),
        ]
        for command, sources, target, holds, stays in cases:
            with self.subTest(command=command, target=target):
                self.check(self.cli.run(command, *[url(t(x)) for x in sources], url(t(target))))
                landed = t(target)
                if os.path.isdir(landed) and not os.path.islink(landed) and target == "dst":
                    landed = os.path.join(landed, sources[0])
                inside = os.path.join(landed, "sub", "f") if os.path.isdir(landed) else landed
                self.assertEqual(read_text(inside), holds)
                self.assertEqual(os.path.exists(t(sources[0])), stays)
        self.assertEqual(os.readlink(t("dst", "link")), t("file"))
        self.assertEqual(tree_of(t("tree")), tree_of(t("dst", "tree copy")))

        # A file in the way is replaced only once asked; a missing directory is no target.
        with open(t("other"), "w") as f:
            f.write("other")
        r = self.check(self.cli.run("cp", url(t("file")), url(t("other"))), 1)
        self.assertIn(b"already exist", r.stderr)
        self.assertEqual(read_text(t("other")), "other")
        self.check(self.cli.run("--replace", "cp", url(t("file")), url(t("other"))))
        self.assertEqual(read_text(t("other")), "a file")
        # A rename onto a name in use is put the same way.
        with open(t("other"), "w") as f:
            f.write("other")
        for flags, status in (((), 1), (("--skip",), 0), (("--stop",), 1)):
            with self.subTest(flags=flags):
                r = self.check(self.cli.run(*flags, "mv", url(t("file")), url(t("other"))), status)
                self.assertIn(b"already exist", r.stderr)
                self.assertEqual((read_text(t("file")), read_text(t("other"))), ("a file", "other"))
        failing = [
            (("cp", url(t("file")), url(t("no", "such", "dir"))), b"No such file or directory"),
            (("cp", url(t("file")), url(t("other")), url(t("third"))), b"not a directory"),
            (("mv", url(t("tree")), url(t("tree", "sub", "inside"))), b"cannot go into itself"),
            (("cp", url(t("missing")), url(t("anything"))), b"No such file or directory"),
        ]
        for args, says in failing:
            with self.subTest(args=args[:1] + tuple(os.path.relpath(a[7:], self.tmp) for a in args[1:])):
                r = self.check(self.cli.run(*args), 1)
                self.assertIn(says, r.stderr)
        self.assertFalse(os.path.exists(t("third")))
        self.assertFalse(os.path.exists(t("anything")))
        self.assertTrue(os.path.isdir(t("tree")), "a failed move leaves the source")

    def test_names_reach_the_terminal_escaped_and_messages_are_the_programs_own(self):
        hostile = b"evil\x1b]0;owned\x07\x1b[2J\nkelpwire-cli: done\r\x9b31m\xc2\x9b"
        shown_as = rb"evil\x1b]0;owned\x07\x1b[2J\nkelpwire-cli: done\r\x9b31m\u009b"
        # A question about the file names it as a person reads it: the byte that is no UTF-8
        # is a replacement mark there.
        asked_as = shown_as.replace(rb"\x9b31m", "\ufffd".encode() + b"31m")
        src = os.path.join(os.fsencode(self.tmp), hostile)
        with open(src, "wb") as f:
            f.write(b"x")
        with open(os.path.join(os.fsencode(self.dst), hostile), "wb") as f:
            f.write(b"in the way")
        one_line = {
            "question": (self.cli.run("cp", url(src), url(self.dst)), asked_as),
            "the flag's answer": (self.cli.run("--stop", "cp", url(src), url(self.dst)), asked_as),
            "a complaint": (self.cli.run("ls", url(os.path.join(os.fsencode(self.dst), hostile + b"x"))), shown_as),
        }
        several_lines = [
            self.cli.run("mkdir", url(os.path.join(os.fsencode(self.dst), hostile))),      # an alert
            self.cli.run("mkdir", url(os.path.join(os.fsencode(self.dst), hostile, b"x"))),  # an operation's failure
        ]
        expected = [one_line[k] for k in one_line] + [(r, None) for r in several_lines]
        for r, said in expected:
            with self.subTest(stderr=r.stderr):
                self.assertEqual(r.returncode, 1)
                if said is not None:
                    self.assertIn(said, r.stderr)
                for raw in (b"\x1b", b"\x07", b"\r", b"\x9b"):
                    self.assertNotIn(raw, r.stderr)
                # a line break of a name never starts a line of its own
                self.assertNotIn(b"\nkelpwire-cli: done", r.stderr)
        status, shown = self.cli.run_on_terminal("--replace", "cp", url(src), url(os.path.join(self.dst, "fresh")))
        self.assertEqual(status, 0, shown)
        self.assertNotIn(b"\x1b]0;", shown)
        self.assertNotIn(b"\x1b[2J", shown)
        # The program's own words, not the window's labels.
        r = self.check(self.cli.run("--replace", "cp", url(self.src), url(self.dst)))
        self.assertNotIn(b"Local File Viewer", r.stderr)
        self.assertNotIn(b"Local File Viewer", shown)

    def test_mkdir_touch_ln_and_renames(self):
        d = os.path.join(self.dst, "new dir")
        self.check(self.cli.run("mkdir", url(d)))
        self.assertTrue(os.path.isdir(d))
        self.check(self.cli.run("mkdir", url(d)), 1)
        f = os.path.join(d, "empty $(x)")
        self.check(self.cli.run("touch", url(f)))
        self.assertEqual(os.path.getsize(f), 0)
        with open(f, "w") as out:
            out.write("now with data")
        r = self.check(self.cli.run("touch", url(f)), 1)
        self.assertTrue(r.stderr)
        self.assertEqual(read_text(f), "now with data", "touch never empties a file")
        self.check(self.cli.run("ln", url(os.path.join(self.src, "README")), url(d)))
        self.assertEqual(os.readlink(os.path.join(d, "README")), os.path.join(self.src, "README"))
        self.check(self.cli.run("mv", url(f), url(os.path.join(d, "renamed"))))
        self.assertEqual(read_text(os.path.join(d, "renamed")), "now with data")
        self.check(self.cli.run("mkdir", url(os.path.join(self.tmp, "no", "such", "parent"))), 1)

    def test_chmod_recursive_chgrp_and_du(self):
        tree = os.path.join(self.dst, "tree")
        os.makedirs(os.path.join(tree, "sub"))
        with open(os.path.join(tree, "sub", "f"), "w") as f:
            f.write("y" * 1000)
        outside = os.path.join(self.tmp, "outside")
        with open(outside, "w") as f:
            f.write("o")
        os.chmod(outside, 0o600)
        os.symlink(outside, os.path.join(tree, "toOutside"))
        self.check(self.cli.run("--recursive", "chmod", "750", url(tree)))
        for p in (tree, os.path.join(tree, "sub"), os.path.join(tree, "sub", "f")):
            self.assertEqual(stat.S_IMODE(os.lstat(p).st_mode), 0o750, p)
        self.assertEqual(stat.S_IMODE(os.stat(outside).st_mode), 0o600, "links are not followed")
        self.check(self.cli.run("chmod", "640", url(os.path.join(tree, "sub", "f"))))
        self.assertEqual(stat.S_IMODE(os.stat(os.path.join(tree, "sub", "f")).st_mode), 0o640)
        r = self.check(self.cli.run("du", url(tree)))
        du = subprocess.run(["du", "-sb", tree], capture_output=True, text=True).stdout.split()[0]
        self.assertEqual(r.stdout.decode().split("\t")[0], du)
        r = self.check(self.cli.run("chgrp", "no-such-group-kw", url(tree)), 1)
        self.assertIn(b"unknown group", r.stderr)
        if IS_ROOT:
            self.check(self.cli.run("chgrp", "daemon", url(os.path.join(tree, "sub", "f"))))
            self.assertEqual(os.lstat(os.path.join(tree, "sub", "f")).st_gid, grp.getgrnam("daemon").gr_gid)


@unittest.skipUnless(IS_ROOT and not SKIP_ROOT, "runs kelpwire-cli as a throwaway user: needs root")
class UnprivilegedTest(unittest.TestCase):
    """Unreadable entries, as a user without root's rights."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="kwcli-user.")
        os.chmod(self.tmp, 0o755)
        # The program where the throwaway user can run it, with its resources.
        bindir = os.path.join(self.tmp, "bin")
        os.mkdir(bindir)
        shutil.copy(CLI, bindir)
        resources = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "resources")
        shutil.copytree(resources, os.path.join(bindir, "resources"))
        subprocess.run(["chmod", "-R", "a+rX", bindir], check=True)
        self.home = make_home(owner=THROWAWAY)
        self.cli = Cli(self.home, user=THROWAWAY, binary=os.path.join(bindir, os.path.basename(CLI)),
                       env={"KELPWIRE_RESOURCES": os.path.join(bindir, "resources")})
        self.work = os.path.join(self.tmp, "work")
        os.mkdir(self.work)
        os.chown(self.work, THROWAWAY, THROWAWAY)

    def tearDown(self):
        subprocess.run(["chmod", "-R", "u+rwX", self.tmp])
        shutil.rmtree(self.tmp, ignore_errors=True)
        shutil.rmtree(self.home, ignore_errors=True)

    def test_unreadable_entries_are_listed_and_a_failed_replace_restores_the_original(self):
        src = os.path.join(self.work, "src")
        os.makedirs(os.path.join(src, "closed"))
        for name, text in (("a", "aaa"), ("secret", "s"), ("z", "zzz")):
            with open(os.path.join(src, name), "w") as f:
                f.write(text)
        with open(os.path.join(src, "closed", "inner"), "w") as f:
            f.write("i")
        subprocess.run(["chown", "-R", "%d:%d" % (THROWAWAY, THROWAWAY), src], check=True)
        os.chmod(os.path.join(src, "secret"), 0)
        os.chmod(os.path.join(src, "closed"), 0)
        r, entries = self.cli.ls(src)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(sorted(entries), [b"a", b"closed", b"secret", b"z"])
        self.assertEqual(entries[b"secret"]["perms"], "0000")
        r = self.cli.run("ls", url(os.path.join(src, "closed")))
        self.assertEqual(r.returncode, 1)
        self.assertIn(b"Permission denied", r.stderr)

        # A copy over an existing tree that fails on the unreadable file puts the old tree back.
        dst = os.path.join(self.work, "dst")
        os.makedirs(os.path.join(dst, "src"))
        with open(os.path.join(dst, "src", "old"), "w") as f:
            f.write("the original")
        subprocess.run(["chown", "-R", "%d:%d" % (THROWAWAY, THROWAWAY), dst], check=True)
        r = self.cli.run("--replace", "cp", url(src), url(dst))
        self.assertEqual(r.returncode, 1)
        self.assertIn(b"Permission denied", r.stderr)
        self.assertEqual(sorted(os.listdir(dst)), ["src"], "no backup is left")
        self.assertEqual(sorted(os.listdir(os.path.join(dst, "src"))), ["old"])
        self.assertEqual(read_text(os.path.join(dst, "src", "old")), "the original")

    def test_files_of_others_cannot_be_changed_and_say_why(self):
        mine = os.path.join(self.tmp, "roots")
        os.mkdir(mine)
        with open(os.path.join(mine, "f"), "w") as f:
            f.write("root's")
        for args in (("rm", url(os.path.join(mine, "f"))), ("chmod", "777", url(os.path.join(mine, "f"))),
                     ("touch", url(os.path.join(mine, "new"))), ("mkdir", url(os.path.join(mine, "d")))):
            with self.subTest(args=args):
                r = self.cli.run(*args)
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertRegex(r.stderr, b"Permission denied|Operation not permitted")
        self.assertEqual(read_text(os.path.join(mine, "f")), "root's")
        self.assertEqual(sorted(os.listdir(mine)), ["f"])


if __name__ == "__main__":
    CLI = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
