#!/usr/bin/env python3
"""The --script runner drives the real windows: it drags a file with the mouse from one
viewer's path slider onto another viewer, copying, moving or linking it as the modifiers
held say, puts items on the shelf, brings up the inspector and saves a picture; a command
that cannot be carried out ends the program with status 1 and says why.

script_runner_test.py PROGRAM
The program runs offscreen with a private home; as root it runs as "nobody", from a copy
(program_home.py)."""
import os
import subprocess
import sys

from program_home import as_user, fail, give_to, private_environment, scratch_root

RUN_TIMEOUT = 90  # a script's waits give up after a minute
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"
CONTENTS = "dragged along\n"
SHELF_OVERFLOW = 40


class Run:
    """A private home with a small tree, and one run of the program on a script."""

    def __init__(self, root, name, program, resources, user):
        self.dir = os.path.join(root, name)
        self.src = os.path.join(self.dir, "tree", "src")
        self.dst = os.path.join(self.dir, "tree", "dst")
        for d in (self.src, self.dst):
            os.makedirs(d)
        with open(os.path.join(self.src, "a.txt"), "w") as f:
            f.write(CONTENTS)
        os.mkdir(os.path.join(self.src, "kept"))
        # More than a viewer's shelf holds.
        self.many = [os.path.join(self.dir, "tree", "shelved-%02d" % i) for i in range(SHELF_OVERFLOW)]
        for d in self.many:
            os.mkdir(d)
        self.program, self.user = program, user
        self.env = private_environment(self.dir, resources)

    def run(self, lines):
        """Runs the script; answers the exit status and what the program wrote."""
        script = os.path.join(self.dir, "script")
        with open(script, "w") as f:
            f.write("\n".join(lines) + "\n")
        give_to(self.user, self.dir)
        try:
            p = subprocess.run([self.program, "--script", script], env=self.env, stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, preexec_fn=as_user(self.user),
                               timeout=RUN_TIMEOUT)
        except subprocess.TimeoutExpired:
            fail("the script did not end: %s" % lines)
        return p.returncode, p.stdout.decode(errors="replace")


def drags(make_run):
    # Viewer 1 is the Local File Viewer the program opens, viewer 2 the one the script opens.
    cases = (
        ("copy", lambda r: os.path.isfile(os.path.join(r.src, "a.txt"))
         and not os.path.islink(os.path.join(r.dst, "a.txt"))),
        ("move", lambda r: not os.path.exists(os.path.join(r.src, "a.txt"))),
        ("link", lambda r: os.path.realpath(os.path.join(r.dst, "a.txt")) == os.path.join(r.src, "a.txt")),
    )
    for op, source_state_right in cases:
        r = make_run("drag-" + op)
        arrived = os.path.join(r.dst, "a.txt")
        shot = os.path.join(r.dir, "inspector.png")
        status, output = r.run([
            "open " + r.dst,
            "place 2 640 0",
            "front 1",
            "select " + os.path.join(r.src, "a.txt"),
            "shelf " + os.path.join(r.src, "kept"),
            "drag 1 2 " + op,
            "waitfor " + arrived,
            "inspector",
            "shot " + shot,
            "quit",
        ])
        if status != 0:
            fail("the %s drag script ended with status %d:\n%s" % (op, status, output))
        try:
            with open(arrived) as f:
                got = f.read()
        except OSError as e:
            fail("the %s drag left no readable file: %s" % (op, e))
        if got != CONTENTS:
            fail("the %s drag brought %r" % (op, got))
        if not source_state_right(r):
            fail("after the %s drag the source is %s" % (op, os.listdir(r.src)))
        with open(shot, "rb") as f:
            if f.read(len(PNG_SIGNATURE)) != PNG_SIGNATURE:
                fail("the picture of the %s run is no PNG" % op)


def refusals(make_run):
    r = make_run("refusals")
    a = os.path.join(r.src, "a.txt")
    cases = (
        (["frobnicate"], "unknown command frobnicate"),
        (["drag 1 7 copy"], "drag: no viewer 7"),
        (["place 7 0 0"], "no viewer 7"),
        # A file dropped on its own directory: nothing to do, and the script says so.
        (["open " + r.src, "front 1", "select " + a, "drag 1 2 copy"], "the drop on viewer 2 was refused"),
        (["copy " + os.path.join(r.src, "missing.txt") + " " + r.dst], "cannot copy"),
        (["open " + os.path.join(r.dir, "no-such-dir")], "cannot open"),
        (["shelf " + os.path.join(r.src, "missing.txt")], "cannot put"),
        (["shelf " + d for d in r.many], "the shelf has no room"),
    )
    for lines, said in cases:
        status, output = r.run(lines + ["quit"])
        if status != 1 or said not in output:
            fail("%s ended with status %d, not 1 saying %r:\n%s" % (lines, status, said, output))


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    with scratch_root("kwscript.") as (root, program, resources, user):
        def make_run(name):
            return Run(root, name, program, resources, user)
        drags(make_run)
        refusals(make_run)
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
