// Files up, down and from host to host through kelpwire-cli against the real peers: every
// test user's shell and userland, rexec and ssh, with and without compression, checked on
// the hosts' disks byte for byte (sha256), with their modes and dates. Needs root and the
// peers; skips otherwise. KW_SKIP_SLOW_PEERS=1 leaves out the big files.
#include "PeerSupport.h"

#include "TestSupport.h"
#include "util/ShellQuoting.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

namespace {

namespace fs = std::filesystem;

bool slowSkipped() {
    const char* v = std::getenv("KW_SKIP_SLOW_PEERS");
    return v && std::string(v) == "1";
}

// The generator's sequence is fixed by the C++ standard, so a seed gives the same bytes on every
// run. Each 64-bit value supplies eight bytes, lowest first, and the inner bound cuts the last
// one: for n = 46 the sixth value gives six bytes.
std::string randomBytes(size_t n, unsigned seed) {
    std::mt19937_64 gen(seed);
    std::string out(n, '\0');
    for (size_t i = 0; i < n; i += 8) {
        uint64_t v = gen();
        for (size_t j = 0; j < 8 && i + j < n; ++j) out[i + j] = static_cast<char>(v >> (8 * j));
    }
    return out;
}

std::string sha256Of(const std::string& path) {
    std::string out;
    // The file comes through standard input because sha256sum starts its line with a backslash
    // when a file name needs escaping, which would shift the 64 digits. A command that prints
    // nothing gives an empty string.
    peers::shell("sha256sum < " + kw::bourneString(path), &out);
    return out.substr(0, 64);
}

// Equality covers all three members, so two maps of these compare contents, modes and dates in one
// step.
struct Attributes {
    std::string sha;
    int mode = -1;
    long long mtime = -1;
    bool operator==(const Attributes&) const = default;
};

// Found by GoogleTest through the argument's namespace, so a failed comparison shows a short hash,
// the octal mode and the date instead of raw bytes.
void PrintTo(const Attributes& a, std::ostream* os) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%03o", a.mode);
    *os << a.sha.substr(0, 12) << " " << mode << " " << a.mtime;
}

// Every plain file below `dir` by its path there, with what a transfer must keep.
std::map<std::string, Attributes> filesBelow(const std::string& dir) {
    std::map<std::string, Attributes> out;
    std::error_code ec;
    // An error ends the walk with what was found so far, so a missing directory gives an empty
    // map. Tests therefore check the size of the expected map before comparing with it.
    for (auto it = fs::recursive_directory_iterator(dir, ec); it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) break;
        struct stat st{};
        // Looks at the entry itself, so a symbolic link is left out even when it points to a plain
        // file.
        if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        // The key is relative to dir, which lets trees under different roots compare equal. Dates
        // count in whole seconds.
        out[fs::relative(it->path(), dir).string()] = {sha256Of(it->path()), static_cast<int>(st.st_mode & 0777), st.st_mtime};
    }
    return out;
}

// The names of everything below `dir`, the transfer's leftovers included.
std::vector<std::string> namesBelow(const std::string& dir) {
    // Unlike filesBelow this includes directories and whatever else is there, so an empty
    // directory left behind shows as well.
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); it != fs::recursive_directory_iterator(); it.increment(ec))
        out.push_back(fs::relative(it->path(), dir).string());
    std::sort(out.begin(), out.end());
    return out;
}

// The order matters: writing sets the date to now, so utime comes last. The explicit chmod makes
// the mode independent of the umask.
void writeFile(const std::string& path, const std::string& bytes, int mode, long long mtime) {
    kwtest::writeFile(path, bytes);
    ::chmod(path.c_str(), static_cast<mode_t>(mode));
    utimbuf t{static_cast<time_t>(mtime), static_cast<time_t>(mtime)};
    ::utime(path.c_str(), &t);
}

// Runs the command-line program as a user would and judges it by its exit status and by what lies
// on the disks, which the test reads directly and not through the program.
class TransferPeer : public ::testing::Test {
protected:
    void SetUp() override {
        env_ = peers::env(&why_);
        if (!env_) GTEST_SKIP() << "peer tests skipped: " << why_;
        ssh_ = peers::sshWrapper();
    }
    void TearDown() override {
        // After a skipped set-up the list is empty, so this does nothing.
        for (const std::string& d : remoteDirs_) peers::shell("rm -rf '" + d + "'");
    }

    // Null for a label that is not configured; the callers assert on it before use.
    const peers::User* user(const std::string& label) const {
        for (const auto& u : env_->users)
            if (u.label == label) return &u;
        return nullptr;
    }
    // A fresh directory of the user's on the host, removed at the end.
    std::string remoteDir(const peers::User& u) {
        static int counter = 0;
        std::string dir = peers::homeOf(u.name) + "/" + env_->values.at("KW_PEER_UPLOADDIR") + "/xfer-" +
                          std::to_string(::getpid()) + "-" + std::to_string(++counter);
        // Made by root and then handed to the user, who could not write into it otherwise.
        peers::shell("rm -rf '" + dir + "' && mkdir -p '" + dir + "' && chown " + u.name + " '" + dir + "'");
        remoteDirs_.push_back(dir);
        return dir;
    }
    std::string url(const peers::User& u, bool ssh, const std::string& path) const {
        return std::string(ssh ? "ssh://" : "unix://") + u.name + "@" + env_->host + ":" +
               std::to_string(ssh ? env_->sshPort : env_->rexecPort) + path;
    }
    peers::CliRun run(std::vector<std::string> args, bool compress, double limit = 120) {
        // Options are put before the caller's arguments, so a caller may begin its own list with a
        // further option, as the test with --replace does.
        std::vector<std::string> full = {"--ssh-command", ssh_};
        if (!compress) full.push_back("--no-compress");
        full.insert(full.end(), args.begin(), args.end());
        return peers::cli(full, home_.path(), env_->password, limit);
    }

    const peers::Env* env_ = nullptr;
    std::string why_, ssh_;
    // The program's home is kept apart from the transferred files, so what it writes there does
    // not turn up in the comparisons.
    kwtest::TempDir home_, local_;
    std::vector<std::string> remoteDirs_;
};

// The sizes around the encoder's line of 45 bytes and its buffers, with modes and dates.
void makeSmallTree(const std::string& dir) {
    // With 45 bytes to a line, 44 leaves the line short, 45 fills it and 46 puts one byte into a
    // second line; 0 has no data line at all. Sizes and modes are paired by index.
    const size_t sizes[] = {0, 1, 44, 45, 46, 100, 32767, 32768};
    const int modes[] = {0644, 0755, 0604, 0644, 0705, 0644, 0664, 0744};
    fs::create_directories(dir + "/inner");
    // Each file gets its own seed and a date 3601 seconds after the one before, so mixed-up
    // contents or dates would show.
    for (size_t i = 0; i < std::size(sizes); ++i)
        writeFile(dir + "/f" + std::to_string(sizes[i]), randomBytes(sizes[i], static_cast<unsigned>(i + 1)), modes[i],
                  1579083630 + static_cast<long long>(i) * 3601);
    writeFile(dir + "/inner/deeper", randomBytes(5000, 99), 0644, 1262304000);
}

TEST_F(TransferPeer, EverySizeGoesUpDownAndBetweenHostsOnEveryShell) {
    const std::string tree = local_.file("tree");
    makeSmallTree(tree);
    const auto expected = filesBelow(tree);
    // Eight sizes and inner/deeper. The check also keeps an empty map from equalling an empty
    // result later.
    ASSERT_EQ(expected.size(), 9u);
    const auto& users = env_->users;
    for (size_t i = 0; i < users.size(); ++i) {
        const peers::User& u = users[i];
        // The last user copies to the first. With a single user configured the copy goes back to
        // the same one.
        const peers::User& next = users[(i + 1) % users.size()];
        // The first user has ssh compressed and then rexec plain, the second rexec compressed and
        // then ssh plain, and so on in turn. The copy between hosts takes the other transport for
        // its target.
        for (int variant = 0; variant < 2; ++variant) {
            // Each shell meets both transports and both kinds of stream.
            const bool ssh = (variant + i) % 2 == 0, compress = variant == 0;
            SCOPED_TRACE(u.name + (ssh ? " ssh" : " rexec") + (compress ? " compressed" : " plain"));
            const std::string up = remoteDir(u);
            peers::CliRun r = run({"put", tree, url(u, ssh, up)}, compress);
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(filesBelow(up + "/tree"), expected);

            const std::string down = local_.file("down-" + u.name + std::to_string(variant));
            fs::create_directories(down);
            r = run({"get", url(u, ssh, up + "/tree"), down}, compress);
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(filesBelow(down + "/tree"), expected);

            const std::string across = remoteDir(next);
            r = run({"cp", url(u, ssh, up + "/tree"), url(next, !ssh, across + "/copied")}, compress);
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(filesBelow(across + "/copied"), expected) << "under the new name";
            // Nothing of the transfers' own is left behind.
            EXPECT_EQ(namesBelow(up + "/tree"), namesBelow(tree));
            EXPECT_EQ(namesBelow(across + "/copied"), namesBelow(tree));
            EXPECT_EQ(namesBelow(down + "/tree"), namesBelow(tree));
        }
    }
}

TEST_F(TransferPeer, BigFilesOnAFewShells) {
    if (slowSkipped()) GTEST_SKIP() << "KW_SKIP_SLOW_PEERS=1";
    const peers::User* bash = user("bash");
    const peers::User* dash = user("dash");
    ASSERT_TRUE(bash && dash);
    struct Case {
        const peers::User* from;
        const peers::User* to;
        size_t size;
        bool compress;
    } cases[] = {
        {bash, dash, 10u << 20, true},
        {dash, bash, 10u << 20, false},
        {bash, dash, 256u << 20, false},
        {bash, dash, 256u << 20, true},
    };
    // Raised for each case, so a file left from an earlier case cannot pass for the new one.
    unsigned seed = 7;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from->name + " " + std::to_string(c.size) + (c.compress ? " compressed" : " plain"));
        const std::string file = local_.file("big");
        writeFile(file, randomBytes(c.size, ++seed), 0640, 1500000000);
        // Taken from the disk before the upload. If the file is missing, at throws and the test
        // fails.
        const Attributes want = filesBelow(local_.path()).at("big");
        const std::string up = remoteDir(*c.from);
        peers::CliRun r = run({"put", file, url(*c.from, true, up + "/big")}, c.compress, 600);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(filesBelow(up).at("big"), want);
        // The target is an existing directory, so the copy keeps the name big there.
        const std::string across = remoteDir(*c.to);
        r = run({"cp", url(*c.from, true, up + "/big"), url(*c.to, false, across)}, c.compress, 600);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(filesBelow(across).at("big"), want);
        // Removed so that the download goes to a free name and the check after it cannot be met by
        // the old file.
        fs::remove(file);
        r = run({"get", url(*c.to, false, across + "/big"), file}, c.compress, 600);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(filesBelow(local_.path()).at("big"), want);
        fs::remove(file);
    }
}

}  // namespace

namespace {

// A file named after each way a name can trip a shell up; the canary must never appear.
const std::vector<std::string> kHostileNames = {
    "with space", "it's", "dq\"q", "new\nline", "$(touch kwcanary)", "`touch kwcanary`", "-lead", "back\\slash",
    "*", "?x", "~tilde", "#hash", "semi;colon", "gr\xc3\xbc\xc3\x9f" "e", "bad\xff\xfe",
};

TEST_F(TransferPeer, HostileNamesTransferAndNeverRunACommand) {
    const std::string tree = local_.file("names");
    fs::create_directories(tree);
    // The contents begin with the file's own name, so two files swapped on the way would differ in
    // their hash.
    for (size_t i = 0; i < kHostileNames.size(); ++i)
        writeFile(tree + "/" + kHostileNames[i], kHostileNames[i] + randomBytes(i * 50, static_cast<unsigned>(i)), 0644, 1579083630);
    const auto expected = filesBelow(tree);
    // Makes sure that the local disk took every name as a file of its own, or the later
    // comparisons would cover fewer names.
    ASSERT_EQ(expected.size(), kHostileNames.size());
    std::vector<std::string> places = {local_.path(), home_.path()};
    const auto& users = env_->users;
    for (size_t i = 0; i < users.size(); ++i) {
        const peers::User& u = users[i];
        const peers::User& next = users[(i + 1) % users.size()];
        const bool ssh = i % 2 == 0;
        SCOPED_TRACE(u.name + (ssh ? " ssh" : " rexec"));
        const std::string up = remoteDir(u), across = remoteDir(next);
        // The homes are searched too, since a command run by a shell that has not changed
        // directory would leave its file there.
        places.insert(places.end(), {up, across, peers::homeOf(u.name), peers::homeOf(next.name)});
        // Compression moves round with the index: the first user's upload has it, the second's
        // download, the third's copy between hosts.
        peers::CliRun r = run({"put", tree, url(u, ssh, up)}, i % 3 == 0);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(filesBelow(up + "/names"), expected);
        const std::string down = local_.file("down-" + u.name);
        fs::create_directories(down);
        r = run({"get", url(u, ssh, up + "/names"), down}, i % 3 == 1);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(filesBelow(down + "/names"), expected);
        r = run({"cp", url(u, ssh, up + "/names"), url(next, !ssh, across)}, i % 3 == 2);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(filesBelow(across + "/names"), expected);
    }
    // Searched after the last user, because a later round may copy into the home of a user already
    // dealt with.
    for (const std::string& place : places) {
        std::string found;
        peers::shell("find '" + place + "' -name kwcanary", &found);
        EXPECT_EQ(found, "") << "a name ran a command in " << place;
    }
}

}  // namespace

namespace {

TEST_F(TransferPeer, ATargetIsADirectoryThatReceivesOrANewName) {
    const peers::User* bash = user("bash");
    const peers::User* dash = user("dash");
    ASSERT_TRUE(bash && dash);
    const std::string tree = local_.file("t"), file = local_.file("f");
    fs::create_directories(tree + "/sub");
    writeFile(tree + "/a", "a", 0644, 1500000000);
    writeFile(tree + "/sub/b", "b", 0600, 1500000001);
    writeFile(file, "f", 0640, 1500000002);
    const auto treeFiles = filesBelow(tree);
    const std::string up = remoteDir(*bash), across = remoteDir(*dash);
    // Two short names for the ends: at is the bash user over ssh, over the dash user over rexec,
    // so each copy or move below crosses both users and transports.
    auto at = [&](const std::string& path) { return url(*bash, true, path); };
    auto over = [&](const std::string& path) { return url(*dash, false, path); };
    auto ok = [&](std::vector<std::string> args) {
        peers::CliRun r = run(std::move(args), false);
        EXPECT_EQ(r.status, 0) << r.err;
    };

    // An existing directory receives the sources; a name not there yet is the new name.
    ok({"put", file, at(up)});
    ok({"put", tree, at(up)});
    ok({"put", file, at(up + "/g")});
    ok({"put", tree, at(up + "/t2")});
    EXPECT_EQ(kwtest::readFile(up + "/f"), "f");
    EXPECT_EQ(kwtest::readFile(up + "/g"), "f");
    EXPECT_EQ(filesBelow(up + "/t"), treeFiles);
    EXPECT_EQ(filesBelow(up + "/t2"), treeFiles);

    const std::string down = local_.file("down");
    fs::create_directories(down);
    ok({"get", at(up + "/t2"), down});
    // The directory down exists but h does not, so h becomes the file's new name.
    ok({"get", at(up + "/g"), down + "/h"});
    EXPECT_EQ(filesBelow(down + "/t2"), treeFiles);
    EXPECT_EQ(kwtest::readFile(down + "/h"), "f");

    ok({"cp", at(up + "/t"), over(across)});
    ok({"cp", at(up + "/f"), over(across + "/renamed")});
    EXPECT_EQ(filesBelow(across + "/t"), treeFiles);
    EXPECT_EQ(kwtest::readFile(across + "/renamed"), "f");

    // What is there already stays unless the user says to replace it.
    writeFile(file, "newer", 0644, 1500000003);
    // Calls run directly because ok would count the expected status 1 as a failure.
    peers::CliRun kept = run({"put", file, at(up + "/g")}, false);
    EXPECT_EQ(kept.status, 1) << "no terminal to ask: the file is kept";
    EXPECT_EQ(kwtest::readFile(up + "/g"), "f");
    // The same upload with the option goes through, so the refusal above was owed to the existing
    // file and nothing else.
    ok({"--replace", "put", file, at(up + "/g")});
    EXPECT_EQ(kwtest::readFile(up + "/g"), "newer");

    // A move between hosts takes the source away once it arrived.
    ok({"mv", at(up + "/t2"), over(across + "/moved")});
    EXPECT_EQ(filesBelow(across + "/moved"), treeFiles);
    EXPECT_FALSE(fs::exists(up + "/t2"));
    // The other direction, into an existing directory: the file keeps the name renamed, and its
    // source must be gone.
    ok({"mv", over(across + "/renamed"), at(up)});
    EXPECT_EQ(kwtest::readFile(up + "/renamed"), "f");
    EXPECT_FALSE(fs::exists(across + "/renamed"));

    // A new name needs its directory.
    peers::CliRun missing = run({"put", file, at(up + "/no-such-dir/x")}, false);
    EXPECT_EQ(missing.status, 1);
    // The missing parent must not be made on the way to the failure.
    EXPECT_FALSE(fs::exists(up + "/no-such-dir"));
}

}  // namespace
