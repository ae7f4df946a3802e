/*
 * Uses a pipe to carry a signal out of its handler and into the Qt event loop. The handler writes
 * one byte; the notifier on the read end empties the pipe and calls onQuit in ordinary code, free
 * to lock and allocate.
 */
#include "platform/Signals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace kw {

namespace {
int gPipe[2] = {-1, -1};

void onSignal(int) {
    char c = 1;
    [[maybe_unused]] ssize_t n = ::write(gPipe[1], &c, 1);
}
}  // namespace

void quitOnSignals(std::function<void()> onQuit) {
    // Non-blocking at both ends: a full pipe cannot stall the handler, and the draining loop ends
    // once the pipe is empty.
    if (gPipe[0] < 0 && ::pipe2(gPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    // Owned by the application object, which deletes it at the end.
    auto* notifier = new QSocketNotifier(gPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [onQuit = std::move(onQuit)]() {
        char buf[16];
        while (::read(gPipe[0], buf, sizeof buf) > 0) {
        }
        onQuit();
    });
    struct sigaction sa = {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
}

}  // namespace kw
