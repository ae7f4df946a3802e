#include "platform/Keyring.h"

#include "platform/RunLoop.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <qt6keychain/keychain.h>

#include <memory>

namespace kw {

namespace {

const char* kService = "Kelpwire";
constexpr int kTimeoutMs = 10000;

struct Outcome {
    bool ok = false;
    QKeychain::Error code = QKeychain::OtherError;
    std::string error;
    std::string password;  // what a read found
};

Outcome outcomeOf(QKeychain::Job* job) {
    Outcome o;
    o.code = job->error();
    o.ok = o.code == QKeychain::NoError;
    if (auto* read = qobject_cast<QKeychain::ReadPasswordJob*>(job); read && o.ok) o.password = read->textData().toStdString();
    if (o.code == QKeychain::NoBackendAvailable)
        o.error = "no keyring service (Secret Service) is running: " + job->errorString().toStdString();
    else if (!o.ok && o.code != QKeychain::EntryNotFound)
        o.error = job->errorString().toStdString();
    return o;
}

// Starts a job on the main thread; `done` runs once, when it finishes or when the keyring
// has not answered in time. The job lives until it finishes, even past the time-out: a late
// answer must still find it.
void startJob(QKeychain::Job* job, std::function<void(const Outcome&)> done) {
    job->setAutoDelete(true);
    job->setInsecureFallback(false);  // a password is never written to a plain file
    auto pending = std::make_shared<std::function<void(const Outcome&)>>(std::move(done));
    auto answer = [pending](const Outcome& o) {
        if (!*pending) return;
        auto call = std::move(*pending);
        *pending = nullptr;
        call(o);
    };
    QObject::connect(job, &QKeychain::Job::finished, job, [answer, job]() { answer(outcomeOf(job)); });
    QTimer::singleShot(kTimeoutMs, QCoreApplication::instance(), [answer]() {
        Outcome late;
        late.error = "the keyring did not answer";
        answer(late);
    });
    job->start();
}

// Runs a job to its end; from a worker, the main thread runs it (keyring jobs talk D-Bus
// from there).
Outcome runJob(const std::function<QKeychain::Job*()>& make) {
    Outcome result;
    runOnMainAndWait([&]() {
        QEventLoop loop;
        bool finished = false;
        startJob(make(), [&](const Outcome& o) {
            result = o;
            finished = true;
            loop.quit();
        });
        if (!finished) loop.exec();
    });
    return result;
}

QKeychain::ReadPasswordJob* readJob(const std::string& key) {
    auto* job = new QKeychain::ReadPasswordJob(kService);
    job->setKey(QString::fromStdString(key));
    return job;
}

}  // namespace

std::string keyringKey(const std::string& host, const std::string& user, const std::string& protocol) {
    return protocol + "://" + user + "@" + host;
}

bool storePassword(const std::string& key, const std::string& password, std::string* error) {
    Outcome o = runJob([&]() {
        auto* job = new QKeychain::WritePasswordJob(kService);
        job->setKey(QString::fromStdString(key));
        job->setTextData(QString::fromStdString(password));
        return job;
    });
    if (error) *error = o.error;
    return o.ok;
}

std::optional<std::string> readPassword(const std::string& key, std::string* error) {
    Outcome o = runJob([&]() { return readJob(key); });
    if (error) *error = o.error;
    return o.ok ? std::optional<std::string>(o.password) : std::nullopt;
}

bool deletePassword(const std::string& key, std::string* error) {
    Outcome o = runJob([&]() {
        auto* job = new QKeychain::DeletePasswordJob(kService);
        job->setKey(QString::fromStdString(key));
        return job;
    });
    if (error) *error = o.error;
    return o.ok || o.code == QKeychain::EntryNotFound || o.code == QKeychain::NoBackendAvailable;
}

void readPasswordLater(const std::string& key, std::function<void(std::optional<std::string>)> done) {
    startJob(readJob(key), [done = std::move(done)](const Outcome& o) {
        done(o.ok ? std::optional<std::string>(o.password) : std::nullopt);
    });
}

}  // namespace kw
