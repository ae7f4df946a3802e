/*
 * Runs a real vsftpd on a free port for one test and takes it down again. start() checks for root
 * and the binary, picks a port, writes a configuration into a fresh temporary directory, forks the
 * server and returns once a connection is accepted. The object owns both the directory and the
 * process. dir_ and pid_ are filled as each is acquired, so when a later step fails the destructor
 * cleans up the half-built object.
 */
#include "PrivateFtpServer.h"

#include "TestSupport.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kwtest {

namespace {

// Where the peer harness unpacks vsftpd; KW_PEER_VSFTPD names another.
constexpr const char* kVsftpd = "/usr/local/lib/kelpwire-peers/ftp/vsftpd/usr/sbin/vsftpd";
constexpr double kStartSeconds = 10;

sockaddr_in addressOf(const std::string& host, int port) {
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, host.c_str(), &at.sin_addr);
    return at;
}

// A port of `host` that nothing listens on now.
int freePort(const std::string& host) {
    // Binding to port 0 makes the kernel choose an unused port, and getsockname tells which. The
    // socket is closed again so that vsftpd can bind the port itself. A result of 0 means that a
    // step failed.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at = addressOf(host, 0);
    socklen_t len = sizeof at;
    int port = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &len) == 0)
        port = ntohs(at.sin_port);
    if (fd >= 0) ::close(fd);
    return port;
}

bool accepts(const std::string& host, int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in at = addressOf(host, port);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

std::unique_ptr<PrivateFtpServer> PrivateFtpServer::start(const Settings& settings, std::string* why) {
    const char* given = std::getenv("KW_PEER_VSFTPD");
    const std::string binary = given && *given ? given : kVsftpd;
    if (::geteuid() != 0) {
        *why = "a private vsftpd needs root";
        return nullptr;
    }
    if (::access(binary.c_str(), X_OK) != 0) {
        *why = binary + " is not there (the peer harness unpacks it)";
        return nullptr;
    }
    std::unique_ptr<PrivateFtpServer> s(new PrivateFtpServer);
    s->address_ = settings.address;
    s->port_ = freePort(settings.address);
    std::string pattern = "/tmp/kwtest-vsftpd-XXXXXX";
    // mkdtemp replaces the X's in place, so pattern then holds the real name. Until dir_ is set
    // from it, the destructor has no directory to remove.
    if (s->port_ == 0 || !::mkdtemp(pattern.data())) {
        *why = "no port or directory for a private vsftpd: " + std::string(std::strerror(errno));
        return nullptr;
    }
    s->dir_ = pattern;
    ::chmod(s->dir_.c_str(), 0755);
    ::mkdir((s->dir_ + "/empty").c_str(), 0755);
    const std::string config = s->dir_ + "/vsftpd.conf";
    // With background=NO vsftpd stays in the forked process, so the pid kept below remains that of
    // the listener.
    writeFile(config, "listen=YES\nlisten_ipv6=NO\nlisten_address=" + s->address_ + "\nlisten_port=" + std::to_string(s->port_) +
                          "\nbackground=NO\nanonymous_enable=NO\nlocal_enable=YES\nwrite_enable=YES\nlocal_umask=022\n"
                          "pam_service_name=vsftpd\nsecure_chroot_dir=" + s->dir_ + "/empty\nnopriv_user=nobody\n"
                          "connect_from_port_20=NO\nport_enable=YES\npasv_enable=YES\npasv_min_port=" +
                          std::to_string(settings.passiveMin) + "\npasv_max_port=" + std::to_string(settings.passiveMax) +
                          "\nport_promiscuous=YES\npasv_promiscuous=YES\nftpd_banner=private vsftpd\ndirmessage_enable=NO\n"
                          "xferlog_enable=YES\nvsftpd_log_file=" + s->dir_ + "/vsftpd.log\nuse_localtime=NO\n"
                          "local_max_rate=" + std::to_string(settings.maxRate) + "\nmax_per_ip=0\nmax_clients=0\n");
    ::chmod(config.c_str(), 0600);  // vsftpd takes a configuration only root can write
    // Parent and child both call setpgid, so the group exists whichever of them runs first; the
    // destructor's kill(-pid_) depends on it. When exec fails the child exits with 127, which the
    // wait below sees as an early exit.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setpgid(0, 0);
        ::execl(binary.c_str(), binary.c_str(), config.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    if (pid < 0) {
        *why = std::string("fork: ") + std::strerror(errno);
        return nullptr;
    }
    ::setpgid(pid, pid);
    s->pid_ = pid;
    bool exited = false;
    runUntil(
        [&]() {
            // WNOHANG gives 0 while the child runs and its pid once it has ended, so a failed
            // start ends the wait early.
            exited = ::waitpid(pid, nullptr, WNOHANG) == pid;
            return exited || accepts(s->address_, s->port_);
        },
        kStartSeconds);
    // The child has been reaped and its pid may be reused; -1 keeps the destructor from signalling
    // an unrelated group.
    if (exited) s->pid_ = -1;
    if (exited || !accepts(s->address_, s->port_)) {
        *why = "the private vsftpd did not start (" + s->dir_ + "/vsftpd.log)";
        return nullptr;
    }
    return s;
}

PrivateFtpServer::~PrivateFtpServer() {
    if (pid_ > 0) {
        // The listener and the sessions it forked: the group started here.
        ::kill(-pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (!dir_.empty()) runCommand("rm -rf '" + dir_ + "'", nullptr);
}

}  // namespace kwtest
