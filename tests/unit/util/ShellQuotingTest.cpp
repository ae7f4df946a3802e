/*
 * Checks the quoting helpers against real shells and against fixed strings. The first test puts
 * each awkward name through bourneString, lets a child shell print the arguments it ends up with,
 * and compares the bytes read back over a pipe with the name itself. The other two pin exact
 * output, including how bourneString and unixString differ on backslashes.
 */
#include "util/ShellQuoting.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

using namespace kw;

namespace {

// What a real shell makes of `word`: the arguments it passes, each followed by a NUL.
std::string shellWords(const char* shell, const std::string& word, const std::string& cwd) {
    // printf reuses its format for each further argument, so a word that splits in two shows up as
    // an extra NUL. The cd makes globs match inside cwd, which is only wrapped in single quotes
    // and so must contain none.
    std::string script = "cd '" + cwd + "' && printf '%s\\0' " + word;
    int fds[2];
    if (::pipe(fds) != 0) return "<pipe>";
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(fds[1], 1);
        ::close(fds[0]);
        ::execl(shell, shell, "-c", script.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    // Reading to end of file before waitpid keeps a child with much output from blocking on a full
    // pipe.
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return out;
}

TEST(ShellQuoting, EveryNameIsExactlyOneWordThatNoShellRewrites) {
    kwtest::TempDir dir;
    // A file that a live glob or tilde would match, to catch quoting that lets them through.
    kwtest::writeFile(dir.file("match-me"), "");
    const std::string names[] = {
        "plain", "my file (1)", "it's", "'", "''", "a\"b", "back\\slash", "dir\\sub", "~", "~root/x",
        "#hash", "x#y", "=eq", "a=b", "$HOME", "${PATH}", "`id`", "$(id)", "*", "match-*", "?atch-me",
        "[m]atch-me", "semi;colon", "pipe|amp&", "new\nline", "tab\tbed", "trailing\\", "\xC3\xA9t\xC3\xA9",
        "\xff\xfe raw", "<in >out", "!bang", "{a,b}", "%x", "^caret", "   ",
    };
    for (const char* shell : {"/bin/sh", "/bin/bash", "/bin/dash"}) {
        // A shell that is not installed is skipped, not failed.
        if (::access(shell, X_OK) != 0) continue;
        for (const std::string& name : names) {
            EXPECT_EQ(shellWords(shell, bourneString(name), dir.path()), name + '\0')
                << shell << " on [" << name << "] quoted as " << bourneString(name);
        }
    }
}

TEST(ShellQuoting, LeadingDashBecomesARelativePathAndEmptyStaysOneWord) {
    EXPECT_EQ(bourneString("-rf"), "'./-rf'");
    EXPECT_EQ(bourneString("/-abs"), "'/-abs'");
    EXPECT_EQ(bourneString(""), "''");
    EXPECT_EQ(bourneString("my file (1)"), "'my file (1)'");
    EXPECT_EQ(bourneString("it's"), "'it'\\''s'");
    EXPECT_EQ(bourneString("dir\\sub"), "'dir\\sub'");  // remote names keep their backslashes
}

TEST(ShellQuoting, UnixStringTurnsBackslashesOfRelativePaths) {
    EXPECT_EQ(unixString("dir\\sub"), "dir/sub");
    EXPECT_EQ(unixString("/abs\\olute"), "/abs\\olute");
    EXPECT_EQ(unixString(""), "");
}

}  // namespace
