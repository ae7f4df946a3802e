// Which server certificates are taken, asked about or refused, and the fingerprints users write.
#include "ftp/FtpCertificate.h"

#include <gtest/gtest.h>

using namespace kw::ftp;

namespace {
// Checks how a presented certificate is judged against the fingerprint a user trusted, how typed
// fingerprints are brought into one form, and what the texts shown to the user contain. The two
// fingerprints are in that normal form: 32 bytes as upper-case hex pairs joined by colons. kPrint
// mostly plays the trusted one and kOther a different one, so a verdict turns on whether they
// match.
const std::string kPrint = "83:22:03:61:3D:7D:B4:3E:48:C5:B5:BD:F1:5C:89:37:42:24:63:D5:32:3B:22:79:7C:81:1A:E1:B1:88:D2:46";
const std::string kOther = "DC:1D:09:32:A2:C8:B0:4D:47:DE:9D:8C:02:C6:B5:49:05:7A:BE:D8:C1:69:35:6C:07:3B:E1:F7:12:73:4F:4E";

// Builds a certificate that was presented. A default TlsPeerCertificate stands for a server that
// sent none, so present has to be set here. The problem text is filled only when verification
// failed, and the question to the user must repeat it.
TlsPeerCertificate certificate(bool verified, const std::string& fingerprint = kPrint) {
    TlsPeerCertificate c;
    c.present = true;
    c.verified = verified;
    c.problem = verified ? "" : "self-signed certificate";
    c.fingerprint = fingerprint;
    return c;
}
}  // namespace

// An empty trusted string means the user has trusted nothing yet, and only then does the trust
// store's view decide between Trusted and Ask. With a fingerprint set, the comparison decides: the
// same one gives Pinned even when unverified, another gives Changed.
TEST(FtpCertificate, Verdicts) {
    struct Case {
        const char* what;
        TlsPeerCertificate presented;
        std::string trusted;
        CertificateVerdict verdict;
    };
    const Case cases[] = {
        {"vouched for by the trust store", certificate(true), "", CertificateVerdict::Trusted},
        {"unknown: the user decides", certificate(false), "", CertificateVerdict::Ask},
        {"the one the user trusted", certificate(false), kPrint, CertificateVerdict::Pinned},
        {"another than the one trusted", certificate(false, kOther), kPrint, CertificateVerdict::Changed},
        // A trusted fingerprint holds even against a certificate the store would take.
        {"another, though the store takes it", certificate(true, kOther), kPrint, CertificateVerdict::Changed},
        {"none at all", TlsPeerCertificate{}, "", CertificateVerdict::Missing},
        {"none, with one trusted", TlsPeerCertificate{}, kPrint, CertificateVerdict::Missing},
    };
    for (const Case& c : cases) EXPECT_EQ(judgeCertificate(c.presented, c.trusted), c.verdict) << c.what;
}

// Accepted spellings all come out as kPrint itself, so later comparisons can be plain string
// equality. Input that does not hold exactly 32 bytes gives nullopt and is not cut or padded to
// fit.
TEST(FtpCertificate, FingerprintsAsUsersWriteThem) {
    std::string bare;
    for (char ch : kPrint)
        if (ch != ':') bare += ch;
    std::string lower = bare;
    // tolower() is undefined for negative values, which a plain char may have, hence the cast.
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {kPrint, kPrint},
        {bare, kPrint},
        {lower, kPrint},
        {"sha256 Fingerprint=" + kPrint, kPrint},   // openssl x509 -fingerprint -sha256
        {"SHA256 Fingerprint=" + kPrint + "\n", kPrint},
        {"  " + kPrint + " ", kPrint},
        {"sha1 Fingerprint=" + kPrint, std::nullopt},  // another digest's label
        {kPrint.substr(0, kPrint.size() - 3), std::nullopt},  // 31 bytes
        {kPrint + ":AB", std::nullopt},                        // 33 bytes
        {kPrint + ":", std::nullopt},
        {kPrint.substr(0, 6) + kPrint.substr(7), std::nullopt},  // colons in some places only
        {"ZZ" + bare.substr(2), std::nullopt},
        {bare.substr(1), std::nullopt},  // an odd count of digits
        {"", std::nullopt},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(normalizeFingerprint(text), want) << text;
}

// The presented certificate carries kOther while kPrint is the trusted one. The text about a
// change has to show both, so that the user can compare them.
TEST(FtpCertificate, TheTextsNameHostAndFingerprints) {
    TlsPeerCertificate c = certificate(false, kOther);
    std::string question = certificateQuestion("ftp.example.org", c);
    EXPECT_NE(question.find("ftp.example.org"), std::string::npos);
    EXPECT_NE(question.find("self-signed certificate"), std::string::npos);
    EXPECT_NE(question.find("SHA-256 fingerprint: " + kOther), std::string::npos);
    std::string changed = changedCertificateText("ftp.example.org", kPrint, c);
    EXPECT_NE(changed.find("has changed"), std::string::npos);
    EXPECT_NE(changed.find(kPrint), std::string::npos);
    EXPECT_NE(changed.find(kOther), std::string::npos);
}
