// The same shell sessions over an ssh client: the user's own client, configuration, known
// hosts and agent. The client runs as a child (argv only, no local shell) with its standard
// input and output on a socket pair; a password goes to it through SSH_ASKPASS and a pipe,
// never a command line or a file at rest.
#pragma once

#include "shell/KWRexecFileSystemRep.h"

class KWSSHFileSystemRep : public KWRexecFileSystemRep {
public:
    std::string protocolName() const override { return "SSH"; }
    uint16_t protocolPort() const override { return standardPort(); }
    static uint16_t standardPort() { return 22; }
    // ssh finds the user's name itself when none is given.
    std::string setUserDict(const kw::PLDict& dict) override;
    // Without a proxy ssh resolves the host (its own aliases included).
    std::string setAddressInfo() override;
    std::shared_ptr<KWFileHandle> newHandle(std::string& errors) override;
    std::string sessionEndText(KWFileHandle& handle) override;

    // Where an ssh client is looked for when none is configured, in order.
    static const std::vector<std::string>& sshClientCandidates();
    // The SSHClientPath user default, else the first candidate that can be run; empty
    // when there is none.
    static std::string sshClientPath();
    // The client's arguments for one login; `relayPort` when the connection goes through
    // the relay of a proxied socket.
    std::vector<std::string> sshArguments(int relayPort) const;
    // What a user does about a host whose key is not yet known: the strict check stays.
    std::string unknownHostKeyAdvice() const;

protected:
    std::shared_ptr<KWFileHandle> openSession(std::string& errors, SessionFailure& failure) override;
    SessionFailure explainLoginFailure(KWFileHandle& handle, std::string& errors) override;
};
