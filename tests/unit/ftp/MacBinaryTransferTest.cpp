// MacBinary through the transfer walk, on a scripted Macintosh server: the question asked
// once its planning is done, uploads converted with their type, creator and line ends,
// downloads asked for in MacBinary (MACB E) or as data forks (MACB D) and kept as they come,
// and the setting as the connection document stores it.
#include "app/KWAppController.h"
#include "engine/KWProcessPanelManager.h"
#include "engine/KWThreadArgument.h"
#include "ftp/KWFTPFileSystemRep.h"
#include "ftp/KWFTPOperation.h"
#include "ftp/MacBinary.h"
#include "local/KWLocalReps.h"
#include "model/KWOpCode.h"
#include "platform/Alert.h"
#include "platform/NotificationCenter.h"

#include "ScriptedMacFtpServer.h"
#include "ScriptedProcessPresenter.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

using kwtest::ScriptedMacFtpServer;
using namespace kw::ftp::macbinary;

namespace {

const char* const kUploadQuestion =
    "Would you like to convert the file(s) to MacBinary format during transfer?\nIt will assign Type and Creator, also "
    "preserve the file modification time";
const char* const kDownloadQuestion =
    "Would you like to transfer the file(s) in MacBinary format?\nOtherwise only the data fork will be transferred";
constexpr int kYes = 1, kNo = 2, kAlways = 3;

std::string withoutCrLf(std::string s) {
    std::replace(s.begin(), s.end(), '\n', '\r');
    return s;
}

class MacBinaryWalk : public ::testing::Test {
protected:
    void SetUp() override {
        static kwtest::PrivateHome home;
        kw::setAlertPresenter(alerts_);
        KWAppController::initialize();
        KWAppController::shared().initGlobals();
        KWProcessPanelManager::shared().setPresenter(panel_);
        local_ = KWAppController::shared().getLocalViewer(false);
        ASSERT_TRUE(local_);
    }
    void TearDown() override {
        EXPECT_TRUE(waitForOperations());
        if (doc_) doc_->closeConnection();
        kwtest::runUntil([&]() { return !KWThreadArgument::anyRunning(); }, 10);
        doc_.reset();
        KWProcessPanelManager::shared().setPresenter(nullptr);
        local_.reset();
        KWAppController::shared().resetForTesting();
        kw::setAlertPresenter(nullptr);
    }

    // The connection to the scripted server, probed and logged in, with `mode` stored.
    void open(const std::string& mode) {
        doc_ = std::make_shared<KWFTPFileSystemRep>();
        kw::PLDict d;
        d.set("RemoteHostName", "127.0.0.1");
        d.set("KWCustomPort", std::to_string(server_.port()));
        d.set("Username", "user1");
        d.set("remotePassword", "secret");
        if (!mode.empty()) d.set("FTPMacBinaryMode", mode);
        ASSERT_EQ(doc_->setUserDict(d), "");
        std::string errors;
        ASSERT_EQ(doc_->loadHomeDirectory(errors), 1) << errors;
        ASSERT_EQ(doc_->ftpStyle(), 8);
    }
    KWFileRepPtr home() {
        KWFileRepPtr dir = doc_->homeDirectoryRep();
        dir->setRepStatus(KWStatusInvalid, false);
        dir->validate();
        kwtest::runUntil([&]() { return dir->repStatus() != KWStatusLoading; }, 10);
        EXPECT_EQ(dir->repStatus(), KWStatusValid);
        return dir;
    }
    KWFileRepPtr localFile(const std::string& name, const std::string& contents) {
        kwtest::writeFile(area_.file(name), contents);
        KWFileRepPtr dir = localDir();
        return dir ? dir->fileWithName(name) : nullptr;
    }
    KWFileRepPtr localDir() {
        KWFileRepPtr rep = local_->directoryForPath(area_.path());
        if (auto* dir = dynamic_cast<KWLocalDirRep*>(rep.get())) dir->reloadSelf(false);
        return rep;
    }
    // Drops `source` on `target`, answering the MacBinary question with `answer`; the
    // questions asked and the failures shown.
    std::vector<std::string> drop(const KWFileRepPtr& source, const KWFileRepPtr& target, int answer) {
        size_t before = panel_->questions().size();
        panel_->setFallback({answer, false});
        target->remoteFileDropped(source, 0);
        EXPECT_TRUE(waitForOperations());
        std::vector<std::string> asked;
        auto questions = panel_->questions();
        for (size_t i = before; i < questions.size(); ++i) asked.push_back(questions[i].infoText);
        return asked;
    }
    bool waitForOperations(double seconds = 30) {
        KWProcessPanelManager& pm = KWProcessPanelManager::shared();
        return kwtest::runUntil(
            [&]() { return pm.rows().empty() && pm.abortedCells().empty() && !KWThreadArgument::anyRunning(); }, seconds);
    }
    // The MACB commands the server was sent, in order.
    std::vector<std::string> macbCommands() {
        std::vector<std::string> out;
        for (const std::string& c : server_.server().commands())
            if (c.rfind("MACB", 0) == 0) out.push_back(c);
        return out;
    }
    std::string expectedUpload(const std::string& name, const std::string& data, const std::string& type,
                               const std::string& creator, bool text) {
        struct stat st{};
        EXPECT_EQ(::stat(area_.file(name).c_str(), &st), 0);
        FileInfo info;
        info.name = name;
        info.type = type;
        info.creator = creator;
        info.dataLength = static_cast<uint32_t>(data.size());
        info.created = info.modified = macSeconds(st.st_mtime);
        const Header h = buildHeader(info);
        return std::string(reinterpret_cast<const char*>(h.data()), h.size()) + (text ? withoutCrLf(data) : data) +
               std::string(paddingFor(data.size()), '\0');
    }

    ScriptedMacFtpServer server_{ScriptedMacFtpServer::Kind::NetPresenz};
    std::shared_ptr<kwtest::ScriptedProcessPresenter> panel_ = std::make_shared<kwtest::ScriptedProcessPresenter>();
    std::shared_ptr<kw::ScriptedAlertPresenter> alerts_ = std::make_shared<kw::ScriptedAlertPresenter>();
    std::shared_ptr<KWFileSystemRep> local_;
    std::shared_ptr<KWFTPFileSystemRep> doc_;
    kwtest::TempDir area_;
};

}  // namespace

TEST_F(MacBinaryWalk, UploadsAskOnceAlwaysIsAnsweredAndGoUpConverted) {
    open("");
    EXPECT_EQ(doc_->macBinaryMode(), KWMacBinaryAsk);
    int changes = 0;
    kw::privateNotificationCenter().addObserver(this, KWFTPFileSystemRep::macBinaryModeChangedNotification(), doc_.get(),
                                                [&](const kw::Notification&) { ++changes; });
    KWFileRepPtr into = home();

    const std::string note = "first line\nsecond line\n";
    EXPECT_EQ(drop(localFile("note.txt", note), into, kAlways), std::vector<std::string>{kUploadQuestion});
    EXPECT_EQ(server_.server().stored("note.txt"), expectedUpload("note.txt", note, "TEXT", "ttxt", true));
    EXPECT_EQ(doc_->macBinaryMode(), KWMacBinaryAlways);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(doc_->stateDict()->string("FTPMacBinaryMode"), "2");

    // Asked no more: a picture goes with its type, its bytes unchanged.
    const std::string picture(300, '\n');
    EXPECT_EQ(drop(localFile("photo.jpg", picture), into, kNo), std::vector<std::string>{});
    EXPECT_EQ(server_.server().stored("photo.jpg"), expectedUpload("photo.jpg", picture, "JPEG", "ogle", false));

    // The header names the file in the server's encoding, Mac OS Roman.
    const std::string local = "caf\xc3\xa9.txt";
    drop(localFile(local, "x\n"), into, kNo);
    auto header = readHeader(server_.server().stored(local));
    ASSERT_TRUE(header);
    EXPECT_EQ(header->name, "caf\x8e.txt");
    kw::privateNotificationCenter().removeObserver(this);
}

TEST_F(MacBinaryWalk, DownloadsComeAsTheServerSendsThemForEachAnswer) {
    const std::string data = "data fork\nof a text\n";
    server_.addFile("Read Me", data, "TEXT", "ttxt");
    struct Case {
        const char* what;
        std::string mode;
        int answer;
        bool asked;
        const char* macb;
        bool macBinary;
    } cases[] = {
        {"asked, yes", "1", kYes, true, "MACB E", true},
        {"asked, no", "1", kNo, true, "MACB D", false},
        {"always", "2", kNo, false, "MACB E", true},
        {"never", "3", kYes, false, "MACB D", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        server_.server().clearCommands();
        ::unlink(area_.file("Read Me").c_str());
        open(c.mode);
        KWFileRepPtr file = home()->fileWithName("Read Me");
        ASSERT_TRUE(file);
        const auto asked = drop(file, localDir(), c.answer);
        EXPECT_EQ(asked, c.asked ? std::vector<std::string>{kDownloadQuestion} : std::vector<std::string>{});
        EXPECT_EQ(macbCommands(), std::vector<std::string>{c.macb});
        // SIZE counts the data fork: a MacBinary download is whole all the same.
        EXPECT_EQ(kwtest::readFile(area_.file("Read Me")), c.macBinary ? server_.macBinaryOf("Read Me") : data);
        doc_->closeConnection();
        kwtest::runUntil([&]() { return !KWThreadArgument::anyRunning(); }, 10);
    }
}

TEST_F(MacBinaryWalk, AFileAlreadyInMacBinaryGoesAsItIsAndNeverWhenToldNever) {
    open("2");
    KWFileRepPtr into = home();
    FileInfo info;
    info.name = "Packed";
    info.type = "APPL";
    info.creator = "pack";
    info.dataLength = 4;
    const Header h = buildHeader(info);
    const std::string packed = std::string(reinterpret_cast<const char*>(h.data()), h.size()) + "abcd" + std::string(124, '\0');
    drop(localFile("packed.bin", packed), into, kNo);
    EXPECT_EQ(server_.server().stored("packed.bin"), packed);

    doc_->setMacBinaryMode(KWMacBinaryNever);
    drop(localFile("plain.txt", "as\nit is\n"), into, kYes);
    EXPECT_EQ(server_.server().stored("plain.txt"), "as\nit is\n");
}

// A file in the way is no part of a converted download: the MacBinary form and the data fork
// differ from the first byte, so Resume is not offered for it, only where nothing converts.
TEST_F(MacBinaryWalk, AConvertedTransferOffersNoResume) {
    server_.server().on("FEAT", [](kwtest::ScriptedFtpServer::Session& s, const std::string&) {
        s.send("211-Features:\r\n MDTM\r\n SIZE\r\n REST STREAM\r\n211 End\r\n");
    });
    const std::string data = "data fork\nof a text\n";
    server_.addFile("Read Me", data, "TEXT", "ttxt");
    struct Case {
        const char* what;
        std::string mode;
        bool resumeOffered;
        bool macBinary;
    } cases[] = {
        {"always", "2", false, true},
        {"never", "3", true, false},
    };
    constexpr int kReplace = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kwtest::writeFile(area_.file("Read Me"), data.substr(0, 9));
        open(c.mode);
        ASSERT_TRUE(doc_->canResume());
        KWFileRepPtr file = home()->fileWithName("Read Me");
        ASSERT_TRUE(file);
        const size_t before = panel_->questions().size();
        drop(file, localDir(), kReplace);
        const auto questions = panel_->questions();
        ASSERT_EQ(questions.size(), before + 1);
        const auto& buttons = questions.back().buttons;
        EXPECT_EQ(std::find(buttons.begin(), buttons.end(), "Resume") != buttons.end(), c.resumeOffered);
        EXPECT_EQ(kwtest::readFile(area_.file("Read Me")), c.macBinary ? server_.macBinaryOf("Read Me") : data);
        doc_->closeConnection();
        kwtest::runUntil([&]() { return !KWThreadArgument::anyRunning(); }, 10);
    }
}

// A header that does not go out is a failed upload, even of an empty file whose server says
// it has it.
TEST_F(MacBinaryWalk, AnUploadWhoseHeaderDoesNotGoOutFails) {
    server_.server().on("STOR", [](kwtest::ScriptedFtpServer::Session& s, const std::string&) {
        s.openData();
        s.resetData();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        s.reply("150 send it");
        s.reply("226 stored");
    });
    open("2");
    KWFileRepPtr empty = localFile("empty.txt", "");
    ASSERT_TRUE(empty);
    auto op = KWConnection::newConnectionForKey<KWFTPOperation>("", doc_.get());
    ASSERT_EQ(op->allocateHandle(), 1);
    op->setUseMacBinary(1);
    EXPECT_EQ(op->transferLocalToRemote(empty, -1.0, 0), 2);
    EXPECT_NE(op->errorString().find("the data connection failed"), std::string::npos) << op->errorString();
    const auto commands = server_.server().commands();
    EXPECT_NE(std::find(commands.begin(), commands.end(), "DELE empty.txt"), commands.end());
    op->releaseHandle();
}

// Editing a document of the server and saving it back, and copies between servers, pass the
// bytes as they are whatever the setting; only downloads and uploads choose.
TEST(MacBinaryChoice, OnlyDownloadsAndUploadsConvert) {
    struct Case {
        int op, mode, use;
    } cases[] = {
        {KWOpDownloadPlan, KWMacBinaryAlways, 1},       {KWOpUploadPlan, KWMacBinaryAlways, 1},
        {KWOpDownloadPlan, KWMacBinaryNever, 0},        {KWOpUploadPlan, KWMacBinaryNotApplicable, 0},
        {KWOpOpenDocumentPlan, KWMacBinaryAlways, 0},   {KWOpSaveBackPlan, KWMacBinaryAlways, 0},
        {KWOpHostToHostPlan, KWMacBinaryAlways, 0},
    };
    for (const Case& c : cases) {
        KWFTPFileSystemRep doc;
        doc.setMacBinaryMode(c.mode);
        auto op = KWConnection::newConnectionForKey<KWFTPOperation>("", &doc);
        op->setUseMacBinary(1 - c.use);
        op->setOp(c.op);
        op->preTransferFinished();
        EXPECT_EQ(op->useMacBinary(), c.use) << c.op << " " << c.mode;
    }
}

// The setting is stored as its number: "Always" and "Never" used to be written YES and read
// back as "Ask". What earlier versions wrote, and "not applicable", read as "Ask": the probe
// of the server rules MacBinary out where it does not apply.
TEST(MacBinaryChoice, TheSettingIsStoredAsItsNumber) {
    struct Case {
        const char* stored;
        int mode;
        const char* written;
    } cases[] = {
        {"0", KWMacBinaryAsk, "1"},   {"1", KWMacBinaryAsk, "1"},  {"2", KWMacBinaryAlways, "2"},
        {"3", KWMacBinaryNever, "3"}, {"YES", KWMacBinaryAsk, "1"}, {"NO", KWMacBinaryAsk, "1"},
        {"7", KWMacBinaryAsk, "1"},   {"", KWMacBinaryAsk, "1"},
    };
    for (const Case& c : cases) {
        KWFTPFileSystemRep doc;
        kw::PLDict d;
        d.set("RemoteHostName", "127.0.0.1");
        d.set("Username", "user1");
        d.set("FTPMacBinaryMode", c.stored);
        ASSERT_EQ(doc.setUserDict(d), "");
        EXPECT_EQ(doc.macBinaryMode(), c.mode) << c.stored;
        doc.setRootRep(doc.newDirectoryRep(KWTypeDirectory, "127.0.0.1"));
        doc.setHomeDirectoryRep(doc.rootRep());
        auto state = doc.stateDict();
        ASSERT_TRUE(state);
        EXPECT_EQ(state->string("FTPMacBinaryMode"), c.written) << c.stored;
    }
}
