/*
 * Presents one FTP control stream as a file handle: the stream's single descriptor serves as both
 * read and write side. Closing forgets both copies first and then closes the stream, so the
 * descriptor is closed in one place.
 */
#include "ftp/KWFTPFileHandle.h"

std::shared_ptr<KWFTPFileHandle> KWFTPFileHandle::newWithControl(std::unique_ptr<kw::ftp::Control> control) {
    if (!control || control->stream().fd() <= 0) return nullptr;
    return std::shared_ptr<KWFTPFileHandle>(new KWFTPFileHandle(std::move(control)));
}

KWFTPFileHandle::KWFTPFileHandle(std::unique_ptr<kw::ftp::Control> control)
    : KWFileHandle(control->stream().fd(), control->stream().fd()), control_(std::move(control)) {}

KWFTPFileHandle::~KWFTPFileHandle() { closeFile(); }

void KWFTPFileHandle::closeFile() {
    // The stream owns the descriptor.
    readFD_ = -1;
    writeFD_ = -1;
    control_->stream().close();
}

void KWFTPFileHandle::shutdownConnection() {
    // After an interrupt the channel is marked unusable, so QUIT is skipped and only the close
    // remains.
    if (isValidHandle() && !control_->unusable()) control_->command("QUIT", nullptr, false);
    closeFile();
}

void KWFTPFileHandle::interrupt() {
    interrupted_ = true;
    // Whatever reply was under way is lost: the connection never serves again.
    control_->markUnusable();
    control_->stream().interrupt();
}
