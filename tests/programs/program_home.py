"""What the tests of the windowed program share: a private home for each running copy, and,
as root, copies of the program and its resources that "nobody" may run: the program warns
root users in a dialog that waits, and the build tree may be closed to other users."""
import contextlib
import os
import pwd
import shutil
import sys
import tempfile


def fail(message):
    print("FAIL: " + message, file=sys.stderr)
    sys.exit(1)


def runner():
    """The user the program runs as: "nobody" for root, else None (the caller)."""
    return pwd.getpwnam("nobody") if os.geteuid() == 0 else None


def give_to(user, top, with_top=True):
    """Hands everything under top (and top itself when with_top) to user."""
    if not user:
        return
    for d, dirs, files in os.walk(top):
        for n in ([d] if with_top or d != top else []) + [os.path.join(d, x) for x in dirs + files]:
            os.lchown(n, user.pw_uid, user.pw_gid)


def runnable_copy(root, program, resources, user):
    """The program and its resources as user may run them: copies under root for another
    user, else as they are."""
    if not user:
        return program, resources
    shutil.copy(program, os.path.join(root, "kelpwire"))
    shutil.copytree(resources, os.path.join(root, "resources"))
    give_to(user, root, with_top=False)
    return os.path.join(root, "kelpwire"), os.path.join(root, "resources")


@contextlib.contextmanager
def scratch_root(prefix):
    """A scratch directory, removed at the end, with the program named on the command line
    and its resources as runner() may run them: yields the directory, the program, the
    resources and the user."""
    program = os.path.abspath(sys.argv[1])
    resources = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "resources")
    user = runner()
    root = tempfile.mkdtemp(prefix=prefix)
    try:
        os.chmod(root, 0o755)
        program, resources = runnable_copy(root, program, resources, user)
        yield root, program, resources, user
    finally:
        shutil.rmtree(root, ignore_errors=True)


def private_environment(home, resources):
    """The environment of a copy living in home, offscreen; makes its runtime directory."""
    runtime = os.path.join(home, "run")
    os.makedirs(runtime)
    os.chmod(runtime, 0o700)
    return dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, "config"),
                XDG_STATE_HOME=os.path.join(home, "state"), XDG_RUNTIME_DIR=runtime,
                QT_QPA_PLATFORM="offscreen", KELPWIRE_RESOURCES=resources)


def as_user(user):
    """A preexec_fn that makes the child user's own."""
    def drop():
        if user:
            os.setgid(user.pw_gid)
            os.setgroups([])
            os.setuid(user.pw_uid)
    return drop
