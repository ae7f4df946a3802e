#!/usr/bin/env python3
"""One running copy per user: later launches hand over what they name and end; two first
launches at once leave one copy running. The windowed program runs offscreen with a private
home; a script makes the running copy list its viewers once the launches are done.

two_launches_test.py PROGRAM
As root the program runs as "nobody", from a copy (program_home.py)."""
import os
import subprocess
import sys
import time

from program_home import as_user, fail, give_to, private_environment, scratch_root

LAUNCH_TIMEOUT = 40  # a later launch waits at most 10 s for the running copy, twice over
START_TIMEOUT = 30


class Home:
    """A private home, configuration and runtime directory for one running copy."""

    def __init__(self, root, name, program, resources, user):
        self.dir = os.path.join(root, name)
        self.env = private_environment(self.dir, resources)
        self.runtime = self.env["XDG_RUNTIME_DIR"]
        self.program, self.user = program, user
        self.go = os.path.join(self.dir, "go")
        self.listing = os.path.join(self.dir, "viewers")
        self.script = os.path.join(self.dir, "script")
        with open(self.script, "w") as f:
            f.write("waitfor %s\nlist %s\nquit\n" % (self.go, self.listing))
        self.started = []
        # Only what the launches name opens: no Local File Viewer of its own at start.
        config = os.path.join(self.dir, "config", "kelpwire")
        os.makedirs(config, mode=0o700)
        with open(os.path.join(config, "UserDefaults.plist"), "w") as f:
            f.write("{\n    ShowLocalBrowser = NO;\n}\n")
        give_to(user, self.dir)

    def directory(self, name):
        path = os.path.join(self.dir, name)
        os.mkdir(path)
        give_to(self.user, path)
        return path

    def launch(self, *args):
        p = subprocess.Popen([self.program] + list(args), env=self.env, stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, preexec_fn=as_user(self.user))
        self.started.append(p)
        return p

    def running_copy(self, *args):
        """A copy that lists its viewers and quits once told to."""
        return self.launch("--script", self.script, *args)

    def wait_listening(self):
        socket = os.path.join(self.runtime, "kelpwire", "instance")
        deadline = time.monotonic() + START_TIMEOUT
        while not os.path.exists(socket):
            if time.monotonic() > deadline:
                fail("the first copy never listened for later launches")
            time.sleep(0.1)

    def viewers(self, copy):
        """Tells the running copy to list its viewers, and waits for it to end."""
        open(self.go, "w").close()
        try:
            output, _ = copy.communicate(timeout=START_TIMEOUT)
        except subprocess.TimeoutExpired:
            fail("the running copy did not list its viewers and quit")
        if copy.returncode != 0:
            fail("the running copy ended with status %d:\n%s" % (copy.returncode, output.decode(errors="replace")))
        with open(self.listing) as f:
            return sorted(line.rstrip("\n") for line in f)

    def stop_all(self):
        for p in self.started:
            if p.poll() is None:
                p.kill()
                p.wait()


def ended(process, what):
    try:
        output, _ = process.communicate(timeout=LAUNCH_TIMEOUT)
    except subprocess.TimeoutExpired:
        fail(what + " did not end")
    if process.returncode != 0:
        fail("%s ended with status %d:\n%s" % (what, process.returncode, output.decode(errors="replace")))


def later_launches(home):
    # The first copy names only a document there is none of: it opens no viewer.
    first = home.running_copy(os.path.join(home.dir, "no-such-connection.kwd"))
    home.wait_listening()
    wanted = home.directory("wanted")
    ended(home.launch(), "a launch naming nothing")
    ended(home.launch(wanted), "a launch naming a directory")
    shown = home.viewers(first)
    if wanted not in shown:
        fail("the directory handed over was not opened: the viewers show %s" % shown)
    if len(shown) != 2:
        fail("a launch naming nothing did not open the Local File Viewer: the viewers show %s" % shown)


def first_launches_at_once(home):
    one, two = home.directory("one"), home.directory("two")
    copies = [home.running_copy(one), home.running_copy(two)]
    deadline = time.monotonic() + LAUNCH_TIMEOUT
    while all(c.poll() is None for c in copies):
        if time.monotonic() > deadline:
            fail("two first launches at once both keep running")
        time.sleep(0.1)
    gone = [c for c in copies if c.poll() is not None]
    survivors = [c for c in copies if c.poll() is None]
    if len(survivors) != 1:
        fail("no copy kept running")
    ended(gone[0], "the launch that found another copy")
    shown = home.viewers(survivors[0])
    if shown != sorted([one, two]):
        fail("the running copy does not show both launches' directories: %s" % shown)


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    homes = []
    with scratch_root("kwlaunch.") as (root, program, resources, user):
        try:
            for name, case in (("later", later_launches), ("together", first_launches_at_once)):
                home = Home(root, name, program, resources, user)
                homes.append(home)
                case(home)
                home.stop_all()
        finally:
            for home in homes:
                home.stop_all()
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
