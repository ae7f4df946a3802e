// What a connection document may choose of the remote programs, flags and search paths.
#include "shell/ShellSettings.h"

#include "shell/KWRexecFileSystemRep.h"

#include <gtest/gtest.h>

using namespace kw;

namespace {

// Keeps the values in the order given, repeats included. The list tests below compare whole
// arrays, so both order and repeats matter to them.
PLArray strings(std::initializer_list<const char*> values) {
    PLArray a;
    for (const char* v : values) a.push_back(PLValue(v));
    return a;
}

// The program's own settings, as the templates' DEFAULT entry has them.
PLDict defaults() {
    PLDict d;
    d.set("PromptSequence", "\036KW>\036\n");
    d.set("DefaultShell", "/bin/sh");
    // These lists are not the limit of what a document may ask for: the tests below accept "zsh"
    // and "/bin/mksh" as shells and "-R" for CPFlags, though none of them appears here.
    d.set("Shells", strings({"$SHELL", "sh", "ksh", "bash"}));
    d.set("LSFlags", strings({"-lab --full-time", "-la --full-time", "-la"}));
    d.set("DFCommands", strings({"-kP", "-k"}));
    d.set("CPFlags", "-pR");
    d.set("LinkFlag", "-L");
    d.set("RemoteCompressUtils", strings({"gzip", "gunzip", "compress", "uncompress"}));
    d.set("PathSeparator", ":");
    d.set("LSPath", "");
    return d;
}

// A path passes only as a slash followed by names joined by single slashes: no "." or ".."
// component, no empty one, no slash at the end. Characters count too: letters, digits and "+._-"
// appear in the accepted rows, while blanks, newlines, shell punctuation and bytes above 0x7f
// appear in refused ones. "/" alone is refused, since it names no program.
TEST(ShellSettings, PlainAbsolutePaths) {
    struct Case {
        const char* path;
        bool plain;
    } cases[] = {
        {"/bin/ls", true},
        {"/usr/local/lib/kelpwire-peers/busybox/bin/ls", true},
        {"/opt/gnu+tools/v1.2_3/bin/ls", true},
        {"/", false},
        {"", false},
        {"bin/ls", false},
        {"./ls", false},
        {"/bin/../tmp/ls", false},
        {"/bin/./ls", false},
        {"/bin//ls", false},
        {"/bin/ls/", false},
        {"/bin/ls ", false},
        {"/bin/sh -c id", false},
        {"/tmp/$(id)/ls", false},
        {"/tmp/`id`/ls", false},
        {"/tmp/a;b/ls", false},
        {"/tmp/new\nline/ls", false},
        {"/tmp/caf\xC3\xA9/ls", false},
    };
    // The brackets make an empty path, or one ending in a blank, readable in a failure message.
    for (const Case& c : cases) EXPECT_EQ(isPlainAbsolutePath(c.path), c.plain) << "[" << c.path << "]";
}

// Surviving directories keep their order. In "/usr/bin/:/usr/bin:/" the first entry loses its
// trailing slash, the second is then a duplicate and goes, and "/" stays, giving "/usr/bin" and
// "/". Here the root is a valid directory, although isPlainAbsolutePath refuses it as a tool path.
TEST(ShellSettings, SearchPathsKeepOnlyAbsoluteDirectories) {
    struct Case {
        const char* path;
        std::vector<std::string> dirs;
    } cases[] = {
        {"/usr/local/bin:/usr/bin:/bin", {"/usr/local/bin", "/usr/bin", "/bin"}},
        // "." and empty entries (leading, trailing, doubled) all mean the current directory
        {".:/usr/bin", {"/usr/bin"}},
        {":/usr/bin", {"/usr/bin"}},
        {"/usr/bin:", {"/usr/bin"}},
        {"/usr/bin::/bin", {"/usr/bin", "/bin"}},
        {"bin:../bin:./x:/bin", {"/bin"}},
        {"/usr/bin/:/usr/bin:/", {"/usr/bin", "/"}},
        {"/opt/my tools/bin:/bin", {"/bin"}},
        {"", {}},
        {".", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(searchPathDirectories(c.path, ":"), c.dirs) << "[" << c.path << "]";
}

// Each row puts one key into an otherwise harmless document. A refused value removes its key from
// the result and leaves exactly one message. Type matters as well as content: a list holding
// "/bin/ls" is refused for LSPath, because a tool path has to be a string. An empty string is
// accepted for RemoteShell but not for DefaultShell.
TEST(ShellSettings, WhatADocumentMayChoose) {
    struct Case {
        const char* key;
        PLValue value;
        bool kept;
    } cases[] = {
        // tool paths: empty (search), or a plain absolute path of that very tool
        {"LSPath", "", true},
        {"LSPath", "/usr/local/bin/ls", true},
        {"LSPath", "/bin/sh", false},
        {"LSPath", "ls", false},
        {"LSPath", "/bin/ls -la", false},
        {"LSPath", "/tmp/../bin/sh", false},
        {"LSPath", strings({"/bin/ls"}), false},
        {"UUEncodePath", "/usr/bin/uuencode", true},
        {"UUEncodePath", "/usr/bin/python3", false},
        {"UUDecodePath", "/bin/sh", false},
        {"CPPath", "/bin/cp", true},
        {"CPPath", "/bin/sh", false},
        {"CHGRPPath", "/bin/rm", false},
        {"CHMODPath", "/bin/chmod", true},
        // shells: known Bourne shells only
        {"RemoteShell", "", true},
        {"RemoteShell", "/bin/bash", true},
        {"RemoteShell", "/usr/bin/ksh93", true},
        {"RemoteShell", "/usr/bin/python3", false},
        {"RemoteShell", "/bin/sh -c id", false},
        {"RemoteShell", "/bin/sh'; touch /tmp/x; '", false},
        {"DefaultShell", "/bin/dash", true},
        {"DefaultShell", "", false},
        {"DefaultShell", "/usr/bin/env", false},
        // flags: those the program offers
        {"CPFlags", "-pR", true},
        {"CPFlags", "-R", true},
        {"CPFlags", "-t /tmp/inbox", false},
        {"CPFlags", "-pRR", false},
        {"LinkFlag", "-L", true},
        {"LinkFlag", "", true},
        {"LinkFlag", "--hide=x", false},
        {"PromptSequence", "\036KW>\036\n", true},
        {"PromptSequence", "$ ", false},
        {"PathSeparator", ":", true},
        {"PathSeparator", ";", false},
    };
    for (const Case& c : cases) {
        // One row carries a list, so the string is read only after isString() says there is one.
        SCOPED_TRACE(std::string(c.key) + " " + (c.value.isString() ? "\"" + c.value.str() + "\"" : "(a list)"));
        PLDict doc;
        doc.set("RemoteHostName", "host");
        doc.set(c.key, c.value);
        std::vector<std::string> dropped;
        PLDict accepted = acceptedShellSettings(doc, defaults(), dropped);
        EXPECT_EQ(accepted.contains(c.key), c.kept);
        EXPECT_EQ(dropped.size(), c.kept ? 0u : 1u);
        if (c.kept) {
            EXPECT_EQ(*accepted.find(c.key), c.value);
        } else if (!dropped.empty()) {
            // rfind with position 0 can match only at the start, so this checks that the message
            // begins with the key. The guard on dropped is needed because the size check above
            // does not stop the test.
            EXPECT_EQ(dropped[0].rfind(c.key, 0), 0u) << dropped[0];
        }
        // Whatever else the document holds stays.
        EXPECT_EQ(accepted.string("RemoteHostName"), "host");
    }
}

// Entries are judged one by one, except for RemoteCompressUtils, which is read as pairs of
// compressor and matching decompressor. From "sh, sh, gzip, gunzip" the first pair goes and the
// second stays; "gzip, uncompress" do not belong together and a lone "gzip" has no partner, so
// nothing is left of either list.
TEST(ShellSettings, ListsAreCutToWhatTheProgramOffers) {
    struct Case {
        const char* key;
        PLArray given;
        PLArray kept;  // empty: the key goes, and the program's own list applies
    } cases[] = {
        {"LSFlags", strings({"-la"}), strings({"-la"})},
        {"LSFlags", strings({"-c touch${IFS}/tmp/x", "-la"}), strings({"-la"})},
        {"LSFlags", strings({"-c touch${IFS}/tmp/x"}), {}},
        {"DFCommands", strings({"-k", "-kP; id"}), strings({"-k"})},
        {"Shells", strings({"$SHELL", "zsh", "/bin/mksh", "/tmp/x", "python3"}), strings({"$SHELL", "zsh", "/bin/mksh"})},
        {"RemoteCompressUtils", strings({"compress", "uncompress"}), strings({"compress", "uncompress"})},
        {"RemoteCompressUtils", strings({"/usr/bin/gzip", "/usr/bin/gunzip"}), strings({"/usr/bin/gzip", "/usr/bin/gunzip"})},
        // a compressor run with -c on a file's name: sh would run the name
        {"RemoteCompressUtils", strings({"sh", "sh", "gzip", "gunzip"}), strings({"gzip", "gunzip"})},
        {"RemoteCompressUtils", strings({"gzip", "uncompress"}), {}},
        {"RemoteCompressUtils", strings({"gzip"}), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        PLDict doc;
        doc.set(c.key, c.given);
        std::vector<std::string> dropped;
        PLDict accepted = acceptedShellSettings(doc, defaults(), dropped);
        // One message per key, however many entries were cut: the Shells row loses both "/tmp/x"
        // and "python3" and still expects 1.
        EXPECT_EQ(dropped.size(), c.kept == c.given ? 0u : 1u);
        if (c.kept.empty()) {
            EXPECT_FALSE(accepted.contains(c.key));
        } else {
            // Fatal on purpose, as the next line dereferences what find returns.
            ASSERT_TRUE(accepted.contains(c.key));
            EXPECT_EQ(accepted.find(c.key)->array(), c.kept);
        }
    }
}

TEST(ShellSettings, SearchPathsOfADocumentLoseWhatIsNotAbsolute) {
    for (const char* key : {"ShellSearchPath", "DefaultSearchPath"}) {
        SCOPED_TRACE(key);
        PLDict doc;
        // Five entries: ".", "/usr/bin", an empty one, "bin" and "/opt/x/bin". The two absolute
        // ones are joined again with the separator, and the three losses share a single message.
        doc.set(key, ".:/usr/bin::bin:/opt/x/bin");
        std::vector<std::string> dropped;
        PLDict accepted = acceptedShellSettings(doc, defaults(), dropped);
        EXPECT_EQ(accepted.string(key), "/usr/bin:/opt/x/bin");
        ASSERT_EQ(dropped.size(), 1u);

        doc.set(key, "/usr/bin:/bin");
        // The vector serves three calls, so it is emptied to let the next check count one call's
        // messages alone.
        dropped.clear();
        EXPECT_EQ(acceptedShellSettings(doc, defaults(), dropped).string(key), "/usr/bin:/bin");
        EXPECT_TRUE(dropped.empty());

        // When no directory survives, the key itself goes; it does not stay behind with an empty
        // path.
        doc.set(key, ".:");
        dropped.clear();
        EXPECT_FALSE(acceptedShellSettings(doc, defaults(), dropped).contains(key));
    }
}

TEST(ShellSettings, TheLogLineCarriesNoControlCharacters) {
    PLDict doc;
    // The value is refused as a tool path, so its text ends up in the message, which is where the
    // newline and the escape byte must not arrive raw.
    doc.set("LSPath", "/bin/sh\nfake: log line\033[2J");
    std::vector<std::string> dropped;
    acceptedShellSettings(doc, defaults(), dropped);
    ASSERT_EQ(dropped.size(), 1u);
    EXPECT_EQ(dropped[0].find('\n'), std::string::npos) << dropped[0];
    EXPECT_EQ(dropped[0].find('\033'), std::string::npos) << dropped[0];
    // The C++ literal stands for the four characters \x0a, so the newline is still visible in the
    // log, in escaped form.
    EXPECT_NE(dropped[0].find("\\x0a"), std::string::npos) << dropped[0];
}

}  // namespace
