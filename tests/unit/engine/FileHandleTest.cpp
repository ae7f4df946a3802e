// Stream handles over real socket pairs and pipes.
#include "engine/KWFileHandle.h"
#include "platform/Log.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <future>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace kwtest {
namespace {

// F_GETFD fails on a number that is not open and changes nothing on one that is, so the check can
// be repeated freely.
bool isOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

// A handle over one end of a socket pair; the test plays the far end.
struct SocketPair {
    // The near end is meant to be handed to a KWFileHandle, which closes it, so the destructor
    // here leaves it alone. A far end of -1 means it is closed already or belongs to someone else.
    int near = -1, far = -1;
    SocketPair() {
        int sv[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        near = sv[0];
        far = sv[1];
    }
    ~SocketPair() {
        if (far >= 0) ::close(far);
    }
    // A failed ASSERT leaves only this function and the calling test goes on. The texts sent are a
    // few bytes long, so one write takes them whole without waiting for a reader.
    void send(const std::string& bytes) const { ASSERT_EQ(::write(far, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size())); }
    void closeFar() {
        ::close(far);
        // Keeps the destructor from closing the number a second time, when it might already belong
        // to another descriptor.
        far = -1;
    }
};

// Whatever the handle writes to standard error while `fn` runs.
std::string stderrOf(const std::function<void()>& fn) {
    // Text buffered before the switch belongs to the real standard error, so it is pushed out
    // before the descriptor is redirected.
    std::fflush(stderr);
    TempDir dir;
    int saved = ::dup(STDERR_FILENO);
    int file = ::open(dir.file("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(file, STDERR_FILENO);
    ::close(file);
    fn();
    // Must come before the old descriptor is restored, or text still buffered would miss the file
    // and the result would lack it.
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    return readFile(dir.file("err"));
}

// Ten bytes arrive at once and are taken as 4 and 6, so a read leaves the rest in place. Lengths
// of 0 and -3 give nullopt at once, though the peer is still open and has nothing more to send.
TEST(FileHandleTest, ReadsExactlyOrNothing) {
    SocketPair s;
    KWFileHandle h(s.near, s.near);
    s.send("abcdefghij");
    EXPECT_EQ(h.readDataOfLength(4), "abcd");
    EXPECT_EQ(h.readDataOfLength(6), "efghij");
    EXPECT_EQ(h.readDataOfLength(0), std::nullopt);
    EXPECT_EQ(h.readDataOfLength(-3), std::nullopt);

    // Four bytes come, then the peer goes: no partial answer.
    s.send("wxyz");
    s.closeFar();
    // Starts with a value, so that the nullopt checked below can only have come from the read.
    std::optional<std::string> got = std::string("unset");
    kw::setLoggingLevel(0);
    std::string log = stderrOf([&]() { got = h.readDataOfLength(10); });
    EXPECT_EQ(got, std::nullopt);
    EXPECT_NE(log.find("Read Error"), std::string::npos) << log;
    // The message gives the 10 bytes asked for, not the 4 that came.
    EXPECT_NE(log.find("Could not read 10 bytes from socket " + std::to_string(s.near)), std::string::npos) << log;
}

// The end of the stream is told apart from an error: readWithBufLength gives an empty string, not
// nullopt, and appendData gives 0 and leaves the buffer as it was. While data comes, appendData
// returns only the number of bytes it added, so 4 for "more" although the buffer then holds 8.
TEST(FileHandleTest, AClosedPeerIsAnEmptyRead) {
    SocketPair s;
    KWFileHandle h(s.near, s.near);
    s.send("hello");
    EXPECT_EQ(h.readWithBufLength(100), "hello");
    std::string data = "kept";
    s.send("more");
    EXPECT_EQ(h.appendData(data, 100), 4);
    EXPECT_EQ(data, "keptmore");
    s.closeFar();
    EXPECT_EQ(h.readWithBufLength(100), "");
    EXPECT_EQ(h.appendData(data, 100), 0);
    EXPECT_EQ(data, "keptmore");
}

TEST(FileHandleTest, IntegersAndLengthPrefixedStrings) {
    SocketPair s;
    KWFileHandle h(s.near, s.near);
    KWFileHandle far(s.far, s.far);
    s.far = -1;  // the second handle owns it now
    EXPECT_EQ(far.writeInt(0x01020304), 4);
    EXPECT_EQ(h.readInt(), 0x01020304);
    EXPECT_GT(far.writeString("payload"), 0);
    EXPECT_EQ(h.readString(), "payload");
    // The two writers differ on an empty string: writeString refuses it with -1, while
    // writeStringObject reports 0.
    EXPECT_EQ(far.writeString(""), -1);
    EXPECT_EQ(far.writeStringObject(""), 0);

    // A length beyond the cap is refused before anything is allocated or read.
    uint32_t huge = htonl(0x7fffffff);
    // Only the four-byte length is sent, in network byte order, with no text behind it. A
    // readString that believed the length would wait for bytes that never come, as the far end
    // stays open.
    ASSERT_EQ(far.writeData(std::string_view(reinterpret_cast<const char*>(&huge), 4)), 4);
    EXPECT_EQ(h.readString(), std::nullopt);
    ASSERT_GT(far.writeString("0123456789"), 0);
    // The length is above the cap of 4, so the call gives nullopt having consumed the prefix
    // alone. The ten bytes of text are still in the stream, and a caller that wants to go on has
    // to deal with them.
    EXPECT_EQ(h.readString(4), std::nullopt);  // a cap of the caller's
    EXPECT_EQ(h.readDataOfLength(10), "0123456789");  // the refused bytes were not taken
    far.closeFile();
    EXPECT_EQ(h.readInt(), -1);
}

// The data is 1048576 bytes against buffers asked to be 4096, so a single write cannot pass it all
// and writeData has to carry on after partial ones.
TEST(FileHandleTest, WritesEverythingThroughASmallBuffer) {
    SocketPair s;
    int small = 4096;
    ASSERT_EQ(::setsockopt(s.near, SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
    ASSERT_EQ(::setsockopt(s.far, SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
    KWFileHandle h(s.near, s.near);
    std::string data(1 << 20, '\0');
    // The first term repeats every 256 bytes and the second shifts the pattern by one every 4096,
    // so a lost or doubled block shows. Index 0 gives 0, while index 4096 gives 28673, which is 1
    // in a byte.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 4096);
    // The reader needs its own thread, because the write below cannot finish until somebody
    // empties the buffers.
    auto received = std::async(std::launch::async, [far = s.far, n = data.size()]() {
        std::string in;
        char buf[1000];  // small reads, so that the writer meets a full buffer often
        while (in.size() < n) {
            ssize_t r = ::read(far, buf, sizeof buf);
            if (r <= 0) break;
            in.append(buf, static_cast<size_t>(r));
        }
        return in;
    });
    EXPECT_EQ(h.writeData(data), static_cast<long>(data.size()));
    ASSERT_EQ(received.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // Compared inside EXPECT_TRUE so that a failure does not print a megabyte of bytes twice.
    EXPECT_TRUE(received.get() == data);
}

// Writing to a pipe or socket with no reader raises SIGPIPE, which by default ends the process.
// Reaching the -1 in both halves shows that the handle turns it into an ordinary failure for
// either kind of descriptor.
TEST(FileHandleTest, WritingToAGonePeerFailsWithoutKillingTheProgram) {
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    KWFileHandle pipeHandle(-1, p[1]);
    ::close(p[0]);
    EXPECT_EQ(pipeHandle.writeData("nobody reads this"), -1);

    SocketPair s;
    KWFileHandle socketHandle(s.near, s.near);
    s.closeFar();
    EXPECT_EQ(socketHandle.writeData("nobody reads this"), -1);
}

TEST(FileHandleTest, ValidityClosingAndTimeOut) {
    SocketPair s;
    auto h = std::make_unique<KWFileHandle>(-1, s.near);
    EXPECT_TRUE(h->isValidHandle());
    EXPECT_FALSE(h->hasTimedOut(0));
    // The limit is in minutes and must be exceeded, not just reached: 120 seconds are still within
    // 2 minutes, 121 are not.
    h->setLastTouched(std::time(nullptr) - 120);
    EXPECT_FALSE(h->hasTimedOut(2));
    h->setLastTouched(std::time(nullptr) - 121);
    EXPECT_TRUE(h->hasTimedOut(2));
    h->setHandleStatus(1);
    h->closeFile();
    EXPECT_FALSE(h->isValidHandle());
    EXPECT_EQ(h->handleStatus(), 0);
    EXPECT_EQ(h->lastTouched(), 0);
    EXPECT_FALSE(isOpen(s.near));
    // Closing set lastTouched to 0, so a closed handle counts as timed out under each of these
    // limits, even 1000000 minutes, which is nearly two years.
    for (int minutes : {0, 2, 1000000}) EXPECT_TRUE(h->hasTimedOut(minutes)) << minutes;
}

TEST(FileHandleTest, OneDescriptorForBothDirectionsIsClosedOnce) {
    SocketPair s;
    auto h = std::make_unique<KWFileHandle>(s.near, s.near);
    h->closeFile();
    EXPECT_FALSE(isOpen(s.near));
    // The number is free again; whatever takes it must survive the handle's end.
    int reused = ::dup(s.far);
    // POSIX gives out the lowest free number, so the duplicate lands on the one just closed. The
    // check below means something only if that happened.
    ASSERT_EQ(reused, s.near);
    h.reset();
    EXPECT_TRUE(isOpen(reused));
    ::close(reused);

    // Two descriptors: both go.
    SocketPair t;
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    {
        // No closeFile here: the destructor alone has to close both descriptors.
        KWFileHandle two(p[0], p[1]);
    }
    EXPECT_FALSE(isOpen(p[0]));
    EXPECT_FALSE(isOpen(p[1]));
}

TEST(FileHandleTest, AReadTimesOut) {
    SocketPair s;
    KWFileHandle h(s.near, s.near);
    // The limit is in seconds. The far end stays open and silent, so nothing but the timeout can
    // end the read, and the bounds of 0.8 and 5.0 leave room for timer error and a busy machine.
    h.setReadTimeout(1);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(h.readDataOfLength(1), std::nullopt);
    double waited = secondsSince(start);
    EXPECT_GT(waited, 0.8);
    EXPECT_LT(waited, 5.0);
}

// Interrupting from another thread ends a blocked read, with an error or as the end of
// the stream, without closing the descriptor.
TEST(FileHandleTest, AnInterruptEndsABlockedRead) {
    struct Case {
        const char* what;
        std::function<bool(KWFileHandle&)> blockedRead;  // true when it ended as it should
    } reads[] = {
        {"exact read", [](KWFileHandle& h) { return !h.readDataOfLength(10); }},
        {"single read", [](KWFileHandle& h) {
             auto got = h.readWithBufLength(10);
             return !got || got->empty();
         }},
        {"append", [](KWFileHandle& h) {
             std::string d;
             return h.appendData(d, 10) <= 0 && d.empty();
         }},
    };
    for (const Case& c : reads) {
        // Both kinds matter because shutdown() works on sockets only; a reader blocked on a pipe
        // has to be woken in another way.
        for (bool pipe : {false, true}) {
            int readFD, other;
            if (pipe) {
                int p[2];
                ASSERT_EQ(::pipe(p), 0);
                readFD = p[0];
                other = p[1];
            } else {
                int sv[2];
                ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
                readFD = sv[0];
                other = sv[1];
            }
            KWFileHandle h(readFD, readFD);
            std::atomic<bool> ended{false};
            auto reader = std::async(std::launch::async, [&]() {
                bool failed = c.blockedRead(h);
                ended = true;
                return failed;
            });
            // Gives the reader time to block. If it had ended by now, the interrupt would prove
            // nothing.
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            EXPECT_FALSE(ended) << c.what;
            auto interrupted = std::chrono::steady_clock::now();
            h.interrupt();
            ASSERT_EQ(reader.wait_for(std::chrono::seconds(3)), std::future_status::ready) << c.what << (pipe ? " pipe" : "");
            EXPECT_TRUE(reader.get()) << c.what;
            EXPECT_LT(secondsSince(interrupted), 2.0);
            EXPECT_TRUE(isOpen(readFD)) << c.what;  // the owner closes it, not the abort
            ::close(other);
        }
    }
}

// An abort interrupts while the owner closes: the numbers it shuts down must still be the
// handle's, never those of whatever opened next and took them.
TEST(FileHandleTest, AnInterruptDuringTheCloseSparesTheNextOwnerOfTheNumber) {
    // The outcome depends on how two threads interleave, so the race is run many times to let the
    // interrupt land before, during and after the close.
    for (int round = 0; round < 300; ++round) {
        int sv[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        KWFileHandle h(sv[0], sv[0]);
        std::atomic<bool> go{false};
        std::thread aborter([&]() {
            while (!go) std::this_thread::yield();
            h.interrupt();
        });
        go = true;
        h.closeFile();
        int next[2];
        // sv[1] is still open, so the lowest free number is the old sv[0], and next[0] takes it.
        // An interrupt that used a stale number would now shut down this pair.
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, next), 0);  // takes the freed number
        // Joined before the check, so that even a late interrupt has done whatever it does by the
        // time the byte is sent across.
        aborter.join();
        char c = 0;
        EXPECT_EQ(::write(next[0], "x", 1), 1) << "round " << round;
        EXPECT_EQ(::read(next[1], &c, 1), 1) << "round " << round;
        for (int fd : {next[0], next[1], sv[1]}) ::close(fd);
    }
}

}  // namespace
}  // namespace kwtest
