#include "platform/Keyring.h"

#include "platform/RunLoop.h"

#include <QEventLoop>
#include <QTimer>
#include <qt6keychain/keychain.h>

namespace kw {

namespace {

const char* kService = "Kelpwire";
constexpr int kTimeoutMs = 10000;

// Runs a job to its end on the main thread (keyring jobs talk D-Bus from there).
bool runJob(QKeychain::Job* job, std::string* error) {
    job->setAutoDelete(false);
    job->setInsecureFallback(false);  // a password is never written to a plain file
    QEventLoop loop;
    bool finished = false;
    QObject::connect(job, &QKeychain::Job::finished, &loop, [&]() {
        finished = true;
        loop.quit();
    });
    QTimer::singleShot(kTimeoutMs, &loop, &QEventLoop::quit);
    job->start();
    if (!finished) loop.exec();
    if (!finished) {
        if (error) *error = "the keyring did not answer";
        return false;
    }
    if (job->error() == QKeychain::NoError) return true;
    if (error) {
        if (job->error() == QKeychain::EntryNotFound)
            error->clear();
        else if (job->error() == QKeychain::NoBackendAvailable)
            *error = "no keyring service (Secret Service) is running: " + job->errorString().toStdString();
        else
            *error = job->errorString().toStdString();
    }
    return false;
}

}  // namespace

std::string keyringKey(const std::string& host, const std::string& user, const std::string& protocol) {
    return protocol + "://" + user + "@" + host;
}

bool storePassword(const std::string& key, const std::string& password, std::string* error) {
    bool ok = false;
    runOnMainAndWait([&]() {
        QKeychain::WritePasswordJob job(kService);
        job.setKey(QString::fromStdString(key));
        job.setTextData(QString::fromStdString(password));
        ok = runJob(&job, error);
    });
    return ok;
}

std::optional<std::string> readPassword(const std::string& key, std::string* error) {
    std::optional<std::string> result;
    runOnMainAndWait([&]() {
        QKeychain::ReadPasswordJob job(kService);
        job.setKey(QString::fromStdString(key));
        if (runJob(&job, error)) result = job.textData().toStdString();
    });
    return result;
}

bool deletePassword(const std::string& key, std::string* error) {
    bool ok = false;
    runOnMainAndWait([&]() {
        QKeychain::DeletePasswordJob job(kService);
        job.setKey(QString::fromStdString(key));
        ok = runJob(&job, error);
    });
    return ok;
}

}  // namespace kw
