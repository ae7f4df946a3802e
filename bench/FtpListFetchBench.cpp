// The FTP part of listing a directory, in one process: opening the connection (login and the
// server probe), fetching the listing over a data connection and reading it into the
// directory's entries. Run by ftp_transfer.sh, which times curl's plain LIST of the same
// directory beside it.
//
//   bench_ftp_list_fetch HOST:PORT USER PATH RUNS      (the password in KELPWIRE_PASSWORD)
//
// Prints the median seconds of RUNS runs (after one warm-up) and the entries read.
#include "ftp/KWFTPFileRep.h"
#include "ftp/KWFTPFileSystemRep.h"
#include "ftp/KWFTPOperation.h"
#include "model/KWOpCode.h"

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

double listOnce(const std::string& hostPort, const std::string& user, const std::string& password, const std::string& path,
                size_t* entries) {
    auto start = std::chrono::steady_clock::now();
    auto doc = std::make_shared<KWFTPFileSystemRep>();
    kw::PLDict d;
    d.set("RemoteHostName", hostPort);
    d.set("Username", user);
    d.set("remotePassword", password);
    d.set("FTPPassiveConnection", "YES");
    std::string errors = doc->setUserDict(d);
    if (!errors.empty() || doc->loadHomeDirectory(errors) != 1) {
        std::fprintf(stderr, "bench_ftp_list_fetch: %s\n", errors.c_str());
        std::exit(1);
    }
    auto op = KWConnection::newConnectionForKey<KWFTPOperation>("", doc.get());
    op->setSrcDir(path);
    KWData data;
    if (op->executeThreadCommand("", KWOpLoadDirectory, data) != 1 || !data) {
        std::fprintf(stderr, "bench_ftp_list_fetch: the listing failed: %s\n", data ? data->c_str() : "");
        std::exit(1);
    }
    KWFileRepPtr dir = doc->directoryForPath(path);
    auto* rep = dynamic_cast<KWFTPFileRep*>(dir.get());
    std::string error;
    if (!rep || rep->parseData(*data, KWOpLoadDirectory, doc.get(), path, true, &error) != 1) {
        std::fprintf(stderr, "bench_ftp_list_fetch: the listing was not read: %s\n", error.c_str());
        std::exit(1);
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    *entries = dir->childCount();
    doc->closeConnection();
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 5) {
        std::fprintf(stderr, "usage: bench_ftp_list_fetch HOST:PORT USER PATH RUNS\n");
        return 2;
    }
    const char* password = std::getenv("KELPWIRE_PASSWORD");
    const int runs = std::max(1, std::atoi(argv[4]));
    size_t entries = 0;
    listOnce(argv[1], argv[2], password ? password : "", argv[3], &entries);
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) times.push_back(listOnce(argv[1], argv[2], password ? password : "", argv[3], &entries));
    std::sort(times.begin(), times.end());
    std::printf("%.6f %zu\n", times[times.size() / 2], entries);
    return 0;
}
