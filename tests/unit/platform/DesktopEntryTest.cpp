// The desktop's application entries and its choice of application: Exec lines taken apart
// without a shell, field codes filled in, mimeapps.list read in the desktop's order, and
// the workspace opening a file with a real program and telling when it ended.
#include "platform/DesktopEntry.h"
#include "platform/Workspace.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>

namespace {

using Words = std::vector<std::string>;

// No value and an empty list differ: an unclosed quote is an error, while an empty line has no
// words. Inside quotes a backslash is dropped before a quote, dollar, backslash or backtick, and
// nothing is expanded, so \$HOME gives the plain text $HOME. Quoted and bare pieces that touch
// make one word: a"b c"d gives ab cd.
TEST(DesktopExec, WordsQuotesAndEscapes) {
    struct Case {
        const char* exec;
        std::optional<Words> words;
    } cases[] = {
        {"editor %f", Words{"editor", "%f"}},
        {"  editor   --new-window  %U ", Words{"editor", "--new-window", "%U"}},
        {R"("/opt/My Editor/bin/edit" %f)", Words{"/opt/My Editor/bin/edit", "%f"}},
        {R"(sh -c "echo \"a b\" \$HOME \\ \`x\`")", Words{"sh", "-c", R"(echo "a b" $HOME \ `x`)"}},
        {R"(a"b c"d)", Words{"ab cd"}},
        {R"(edit "unclosed)", std::nullopt},
        {"", Words{}},
    };
    for (const auto& c : cases) EXPECT_EQ(kw::splitDesktopExec(c.exec), c.words) << c.exec;
}

TEST(DesktopExec, StringEscapesComeFirst) {
    EXPECT_EQ(kw::unescapeDesktopValue(R"(a\sb\tc\\d\;e)"), "a b\tc\\d\\;e");
    // A quoted backslash written as "\\\\" in the file reaches the Exec rules as "\\".
    EXPECT_EQ(kw::splitDesktopExec(kw::unescapeDesktopValue(R"(x "a\\\\b")")), (Words{"x", R"(a\b)"}));
}

TEST(DesktopExec, FieldCodesBecomeTheFile) {
    kw::DesktopEntry e;
    e.name = "Editor";
    e.icon = "ed";
    e.path = "/apps/ed.desktop";
    // A name full of characters that a shell would act on. It has to arrive as one argument, byte
    // for byte, even when it is joined to an option as in --file=%f.
    const std::string file = "/tmp/a b;$(rm -rf ~)'.txt";
    // %i gives two words, --icon and the icon's name. There is no command at all for an unknown
    // code, for a % with nothing after it, or for an empty Exec line.
    struct Case {
        const char* exec;
        std::optional<Words> argv;
    } cases[] = {
        {"ed %f", Words{"ed", file}},
        {"ed %U", Words{"ed", file}},
        {"ed --file=%f", Words{"ed", "--file=" + file}},
        {"ed", Words{"ed", file}},  // no code: the file comes last
        {"ed %i %c %k %% %f", Words{"ed", "--icon", "ed", "Editor", "/apps/ed.desktop", "%", file}},
        {"ed %d %D %f", Words{"ed", file}},  // deprecated codes go
        {"ed %z %f", std::nullopt},          // unknown code
        {"ed 100%", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        e.exec = c.exec;
        EXPECT_EQ(e.commandForFile(file), c.argv) << c.exec;
    }
}

// A desktop of the test's own: applications and mimeapps.list under a fresh directory.
class DesktopTest : public ::testing::Test {
protected:
    kwtest::TempDir area;
    std::string user, system, config;

    // The lookups read these variables, so they are set before a test writes its entries. The data
    // directories end with one that holds the MIME database, since the type of a real file must
    // still be found. The current desktop is unset to keep the machine's own session from changing
    // the choice.
    void SetUp() override {
        user = area.file("data/applications");
        system = area.file("system/applications");
        config = area.file("config");
        for (const auto& d : {user, system, config, area.file("etc")}) std::filesystem::create_directories(d);
        ::setenv("XDG_DATA_HOME", area.file("data").c_str(), 1);
        ::setenv("XDG_DATA_DIRS", (area.file("system") + ":" + kwtest::mimeDatabaseOnlyDirectory()).c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        ::setenv("XDG_CONFIG_DIRS", area.file("etc").c_str(), 1);
        ::unsetenv("XDG_CURRENT_DESKTOP");
    }
    // The directories belong to this test, so the variables must not go on naming them afterwards.
    void TearDown() override {
        for (const char* v : {"XDG_DATA_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS"}) ::unsetenv(v);
    }
    // The Name key gets the whole id, suffix included. Lines in extra land in the same group
    // because they follow directly.
    void app(const std::string& dir, const std::string& id, const std::string& mimeTypes, const std::string& extra = {}) {
        kwtest::writeFile(dir + "/" + id, "[Desktop Entry]\nType=Application\nName=" + id + "\nExec=/bin/true %f\nMimeType=" +
                                              mimeTypes + "\n" + extra);
    }
    // An empty string means that no application was chosen.
    std::string chosen(const std::string& type, const std::vector<std::string>& ancestors = {}) {
        auto e = kw::defaultApplicationForType(type, ancestors);
        return e ? e->id : "";
    }
};

TEST_F(DesktopTest, TheUsersChoiceComesFirst) {
    app(system, "sysedit.desktop", "text/plain;");
    app(system, "other.desktop", "text/plain;");
    app(user, "myedit.desktop", "text/x-csrc;");
    EXPECT_EQ(chosen("text/plain"), "other.desktop") << "without a choice, the first entry that takes the type";
    kwtest::writeFile(system + "/mimeapps.list", "[Default Applications]\ntext/plain=sysedit.desktop\n");
    EXPECT_EQ(chosen("text/plain"), "sysedit.desktop");
    // myedit.desktop does not list text/plain among its own types; being named as the default is
    // enough. gone.desktop has no entry and is passed over.
    kwtest::writeFile(config + "/mimeapps.list", "[Default Applications]\ntext/plain=gone.desktop;myedit.desktop;\n");
    EXPECT_EQ(chosen("text/plain"), "myedit.desktop") << "the first listed that is installed";
    // This replaces the user's whole list, so the default set above is gone too. What is left is
    // the system's default, and the removal outweighs it.
    kwtest::writeFile(config + "/mimeapps.list", "[Removed Associations]\ntext/plain=sysedit.desktop;other.desktop\n");
    EXPECT_EQ(chosen("text/plain"), "") << "removed by the user, even as the system's default";
    // The ancestors are tried in the order given: nothing takes text/x-c++src, then text/x-csrc
    // finds myedit.desktop.
    EXPECT_EQ(chosen("text/x-c++src", {"text/x-csrc", "text/plain"}), "myedit.desktop") << "the nearest kind it is";
}

TEST_F(DesktopTest, EntriesThatCannotRunAreNoChoice) {
    app(system, "hidden.desktop", "text/plain;", "Hidden=true\n");
    app(system, "missing.desktop", "text/plain;", "TryExec=/nonexistent/editor\n");
    kwtest::writeFile(system + "/link.desktop", "[Desktop Entry]\nType=Link\nURL=http://x\nMimeType=text/plain;\n");
    // The name sorts last, so a choice made in name order reaches it only by passing over the
    // three entries above.
    app(system, "z.desktop", "text/plain;");
    EXPECT_EQ(chosen("text/plain"), "z.desktop");
    // The path below the applications directory becomes the id with a dash for the slash:
    // kde/ed.desktop is kde-ed.desktop.
    std::filesystem::create_directories(system + "/kde");
    app(system + "/kde", "ed.desktop", "text/html;");
    EXPECT_EQ(chosen("text/html"), "kde-ed.desktop") << "ids of entries in subdirectories";
    EXPECT_TRUE(kw::findDesktopEntry("kde-ed.desktop"));
}

TEST_F(DesktopTest, WorkspaceKindsAndOpening) {
    app(system, "term.desktop", "text/plain;", "Terminal=true\n");
    std::string file = area.file("notes.txt");
    kwtest::writeFile(file, "hello\n");
    auto found = kw::Workspace::shared().applicationForFile(file);
    ASSERT_TRUE(found);
    // The name comes from the id without its suffix, not from the Name key, which is term.desktop
    // here. In the same way the entry below says Name=W but is opened and reported as writer.
    EXPECT_EQ(found->name, "term");
    EXPECT_EQ(found->kind, kw::WorkspaceApplication::Terminal);

    // A real program opens the file and its end is told with the opening's number.
    std::string marker = area.file("opened");
    // The program copies the file to the marker, so the marker's content proves that the command
    // ran with the right file. The marker stands in quotes to stay one word if the path has a
    // space.
    kwtest::writeFile(user + "/writer.desktop",
                      "[Desktop Entry]\nType=Application\nName=W\nExec=/bin/cp %f \"" + marker + "\"\nMimeType=text/plain;\n");
    std::vector<kw::WorkspaceTermination> ended;
    int owner = 0;
    // The address of owner is only the key for removing the observer. The callback writes to the
    // local list, so it has to be removed before the test returns.
    kw::Workspace::shared().addTerminationObserver(&owner, [&](const kw::WorkspaceTermination& t) { ended.push_back(t); });
    std::string error;
    uint64_t launch = kw::Workspace::shared().openFile(file, "writer", &error);
    ASSERT_NE(launch, 0u) << error;
    ASSERT_TRUE(kwtest::runUntil([&]() { return !ended.empty(); }, 10));
    EXPECT_EQ(ended[0].launch, launch);
    EXPECT_EQ(ended[0].application, "writer");
    EXPECT_TRUE(ended[0].exit.ok());
    EXPECT_EQ(kwtest::readFile(marker), "hello\n");

    // A program by name, not an entry; and one that is not there.
    ended.clear();
    // Starting counts as success here: false runs and gives a launch number, and its status 1 is
    // told only when it ends. A program that cannot be started gives 0 at once, with the reason in
    // error.
    ASSERT_NE(kw::Workspace::shared().openFile(file, "false", &error), 0u);
    ASSERT_TRUE(kwtest::runUntil([&]() { return !ended.empty(); }, 10));
    EXPECT_EQ(ended[0].exit.exitStatus, 1);
    EXPECT_EQ(kw::Workspace::shared().openFile(file, "/nonexistent/app", &error), 0u);
    EXPECT_NE(error.find("cannot find"), std::string::npos) << error;
    kw::Workspace::shared().removeTerminationObserver(&owner);
}

}  // namespace
