/*
 * Sends USER, PASS and ACCT in turn, each later one only while the server answers 3xx, then tries
 * the new session with a NOOP.
 */
#include "ftp/FtpLogin.h"

namespace kw::ftp {

std::string userArgument(const LoginInfo& info) {
    return info.firewallTarget.empty() ? info.user : info.user + "@" + info.firewallTarget;
}

LoginResult login(Control& control, const LoginInfo& info, std::string& error, const std::atomic<int>* status) {
    auto refuse = [&](const Reply& r) {
        if (!r.line.empty()) error += r.line;
        return LoginRefused;
    };
    Reply r = control.command("USER " + userArgument(info), status);
    if (r.result == 3 && !r.abandoned) {
        r = control.command("PASS " + info.password, status);
        if (r.result == 3 && !r.abandoned) r = control.command("ACCT " + info.account, status);
    }
    if (!r.completed()) return refuse(r);
    // A 4xx, which a lost connection also gives, or a stop request counts as failure; a 5xx still
    // leaves the login good.
    Reply noop = control.command("NOOP", status);
    return noop.result == 4 || noop.abandoned ? LoggedInNoopFailed : LoggedIn;
}

}  // namespace kw::ftp
