// The FEAT reply of real servers read into features, and what each feature switches on.
#include "ftp/FtpFeatures.h"

#include <gtest/gtest.h>

using kw::ftp::Features;

namespace {

// The replies as vsftpd 3.0.3 (ssl_enable), proftpd 1.3.8 (mod_tls) and pure-ftpd 1.0.50
// send them, in Reply::text form: every line but the final one.
const char* const kVsftpd = "211-Features:\n AUTH TLS\n EPRT\n EPSV\n MDTM\n PASV\n PBSZ\n PROT\n REST STREAM\n SIZE\n TVFS\n";
const char* const kProftpd =
    "211-Features:\n AUTH TLS\n CCC\n CLNT\n CSID\n EPRT\n EPSV\n HOST\n LANG en-US*\n MDTM\n MFF modify;UNIX.group;UNIX.mode;\n"
    " MFMT\n MLST modify*;perm*;size*;type*;unique*;UNIX.group*;UNIX.groupname*;UNIX.mode*;UNIX.owner*;UNIX.ownername*;\n"
    " PBSZ\n PROT\n RANG STREAM\n REST STREAM\n SIZE\n SSCN\n TVFS\n UTF8\n";
const char* const kPureftpd =
    "211-Extensions supported:\n UTF8\n EPRT\n IDLE\n MDTM\n SIZE\n MFMT\n REST STREAM\n"
    " MLST type*;size*;sizd*;modify*;UNIX.mode*;UNIX.uid*;UNIX.gid*;unique*;\n MLSD\n PRET\n AUTH TLS\n PBSZ\n PROT\n TVFS\n"
    " ESTA\n PASV\n EPSV\n ESTP\n";

struct Case {
    const char* what;
    std::string text;
    bool authTls, restStream, machine, utf8, mfmt, epsv, eprt;
};

}  // namespace

TEST(FtpFeatures, WhatRealServersOffer) {
    const Case cases[] = {
        {"vsftpd", kVsftpd, true, true, false, false, false, true, true},
        {"proftpd", kProftpd, true, true, true, true, true, true, true},
        {"pure-ftpd", kPureftpd, true, true, true, true, true, true, true},
        {"no features", "", false, false, false, false, false, false, false},
        // Lines without the leading blank, names in lower case, TLS among other mechanisms.
        {"a careless server", "211-Features\nauth SSL;TLS\nrest stream\nmlst type*;size*;\n", true, true, true, false, false,
         false, false},
        // AUTH without TLS is no TLS; REST without STREAM is no byte offset.
        {"neither", "211-Features:\n AUTH SSL\n REST\n", false, false, false, false, false, false, false},
        // Some servers name each mechanism on a line of its own.
        {"two AUTH lines", "211-Features:\n AUTH SSL\n AUTH TLS\n", true, false, false, false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Features f = Features::parse(c.text);
        EXPECT_TRUE(f.known());
        EXPECT_EQ(f.authTls(), c.authTls);
        EXPECT_EQ(f.restStream(), c.restStream);
        EXPECT_EQ(f.machineListings(), c.machine);
        EXPECT_EQ(f.has("UTF8"), c.utf8);
        EXPECT_EQ(f.has("mfmt"), c.mfmt);
        EXPECT_EQ(f.has("EPSV"), c.epsv);
        EXPECT_EQ(f.has("EPRT"), c.eprt);
    }
}

TEST(FtpFeatures, MachineFactsAndTheOnesSentUnasked) {
    Features f = Features::parse(kPureftpd);
    EXPECT_EQ(f.machineFacts(),
              (std::vector<std::string>{"type", "size", "sizd", "modify", "unix.mode", "unix.uid", "unix.gid", "unique"}));
    Features g = Features::parse("211-Features:\n MLST type*;size;modify*;perm;\n");
    EXPECT_EQ(g.defaultMachineFacts(), (std::vector<std::string>{"type", "modify"}));
    EXPECT_EQ(g.parameters("mlst"), "type*;size;modify*;perm;");
    // A mark without its fact names none.
    Features h = Features::parse("211-Features:\n MLST modify; *;size*;\n");
    EXPECT_EQ(h.machineFacts(), (std::vector<std::string>{"modify", "size"}));
    EXPECT_EQ(h.defaultMachineFacts(), (std::vector<std::string>{"size"}));
}

TEST(FtpFeatures, AServerThatDoesNotAnswerFeatHasNone) {
    Features none;
    EXPECT_FALSE(none.known());
    EXPECT_FALSE(none.authTls());
    EXPECT_FALSE(none.has("EPSV"));
}
