/*
 * Checks how stored text is read as flags and numbers, and how UserDefaults layers saved values
 * over registered ones and carries them through a property list file. The file tests work in a
 * temporary directory: they set the path, change values, call synchronize and then look at the
 * disk or read the file through a second object, as a later run of the program would. A file that
 * cannot be read as a dictionary must end up under another name with its contents intact. One test
 * works on the shared standard object and has to detach it from its file afterwards.
 */
#include "platform/UserDefaults.h"

#include "TestSupport.h"
#include "util/CollectionAdditions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>

using namespace kw;

namespace {

// The first character decides alone, so "10" and "always" are true, while " yes" is false because
// leading blanks are not skipped.
TEST(StoredFlags, BeginWithATY1InEitherCase) {
    for (const char* t : {"YES", "Yes", "y", "true", "T", "1", "always", "Any", "10"}) EXPECT_TRUE(flagValue(t)) << t;
    for (const char* t : {"NO", "no", "0", "", "false", "never", " yes"}) EXPECT_FALSE(flagValue(t)) << t;
}

// Blanks and a sign may precede the digits, and reading stops at the first other character: "
// -7x" gives -7 and "12.9" gives 12. A number too large is held at the largest 64-bit value
// instead of wrapping.
TEST(StoredNumbers, LeadingIntegerOrZero) {
    struct Case {
        const char* text;
        long long value;
    } cases[] = {{"42", 42}, {"  -7x", -7}, {"+3", 3}, {"abc", 0}, {"", 0}, {"12.9", 12},
                 {"99999999999999999999999", 9223372036854775807LL}};
    for (const Case& c : cases) EXPECT_EQ(integerValue(c.text), c.value) << c.text;
    EXPECT_DOUBLE_EQ(floatValue("32.5"), 32.5);
    EXPECT_DOUBLE_EQ(floatValue("x"), 0.0);
}

TEST(UserDefaults, StoredValuesWinOverRegisteredOnesAndPersist) {
    kwtest::TempDir dir;
    UserDefaults defaults;
    // Nothing in this test makes the sub directory, so saving has to create it.
    defaults.setPersistentPath(dir.file("sub/defaults.plist"));
    PLDict reg;
    reg.set("KWImageSize", "32");
    reg.set("UsesThreads", "YES");
    // The list is registered as one string in property list syntax, which arrayForKey has to parse
    // to find two entries.
    reg.set("KWNoSocksDomains", "(\".example.com\", \"10.\")");
    defaults.registerDefaults(reg);
    EXPECT_EQ(defaults.integerForKey("KWImageSize"), 32);
    EXPECT_TRUE(defaults.boolForKey("UsesThreads"));
    EXPECT_EQ(defaults.arrayForKey("KWNoSocksDomains").size(), 2u);
    EXPECT_EQ(defaults.stringForKey("Missing"), "");
    EXPECT_FALSE(defaults.boolForKey("Missing"));

    defaults.setObject("KWImageSize", "48");
    std::string error;
    ASSERT_TRUE(defaults.synchronize(&error)) << error;

    UserDefaults again;
    again.setPersistentPath(dir.file("sub/defaults.plist"));
    again.registerDefaults(reg);
    // 48 comes from the file and beats the registered 32; UsesThreads was never set, so it still
    // comes from the registered values.
    EXPECT_EQ(again.floatForKey("KWImageSize"), 48.0);
    EXPECT_TRUE(again.boolForKey("UsesThreads"));
}

TEST(UserDefaults, DamagedFileIsTreatedAsEmpty) {
    kwtest::TempDir dir;
    kwtest::writeFile(dir.file("d.plist"), "{ broken");
    UserDefaults defaults;
    defaults.setPersistentPath(dir.file("d.plist"));
    EXPECT_EQ(defaults.stringForKey("anything"), "");
}

TEST(UserDefaults, AStringThatLooksLikeACommentKeepsEveryOtherSetting) {
    kwtest::TempDir dir;
    std::string path = dir.file("d.plist");
    {
        UserDefaults defaults;
        defaults.setPersistentPath(path);
        defaults.setObject("KWImageSize", "48");
        // Written without quotes, the two slashes would start a comment in the file and swallow
        // what follows them.
        defaults.setObject("LastPath", "//server/share");
        ASSERT_TRUE(defaults.synchronize());
    }
    UserDefaults again;
    again.setPersistentPath(path);
    EXPECT_EQ(again.stringForKey("LastPath"), "//server/share");
    EXPECT_EQ(again.stringForKey("KWImageSize"), "48");
}

// The names in the directory other than the defaults file itself.
std::vector<std::string> asideNames(const kwtest::TempDir& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        if (e.path().filename() != "d.plist") names.push_back(e.path().filename());
    // directory_iterator gives no fixed order, and callers index into the result.
    std::sort(names.begin(), names.end());
    return names;
}

TEST(UserDefaults, AFileThatDoesNotReadIsSetAsideNotOverwritten) {
    // The name carries a date and a time down to the second; the optional last number keeps apart
    // files set aside within the same second.
    const std::regex asideName(R"(d\.plist\.damaged-\d{4}-\d{2}-\d{2}-\d{6}(-\d+)?)");
    struct Case {
        const char* what;
        std::string text;
    } cases[] = {
        {"malformed", "{ KWImageSize = 48; LastPath = //server/share; Other = 1; }"},
        {"not a dictionary", "(KWImageSize, 48)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kwtest::TempDir dir;
        std::string path = dir.file("d.plist");
        kwtest::writeFile(path, c.text);
        UserDefaults defaults;
        defaults.setPersistentPath(path);
        // The first text is cut short by its own slashes, which hide even the closing brace. The
        // second is sound syntax but an array. Both read as having no settings.
        EXPECT_EQ(defaults.stringForKey("KWImageSize"), "");
        defaults.setObject("New", "1");
        std::string error;
        ASSERT_TRUE(defaults.synchronize(&error)) << error;

        auto names = asideNames(dir);
        ASSERT_EQ(names.size(), 1u);
        EXPECT_TRUE(std::regex_match(names[0], asideName)) << names[0];
        EXPECT_EQ(kwtest::readFile(dir.file(names[0])), c.text);
        auto saved = readPropertyListFile(path);
        ASSERT_TRUE(saved.has_value());
        EXPECT_EQ(saved->dict().string("New"), "1");

        // A later save of a sound file sets nothing aside; new damage, even within the
        // same second, keeps the copy set aside before.
        ASSERT_TRUE(defaults.synchronize(&error)) << error;
        EXPECT_EQ(asideNames(dir).size(), 1u);
        // The added word keeps the file unreadable and makes its text differ from the first copy,
        // so the last check can tell the two apart.
        kwtest::writeFile(path, c.text + " again");
        // Makes the object read the damaged file, as it would at a new start, before it saves
        // again.
        defaults.reload();
        ASSERT_TRUE(defaults.synchronize(&error)) << error;
        names = asideNames(dir);
        ASSERT_EQ(names.size(), 2u);
        for (const std::string& n : names) EXPECT_TRUE(std::regex_match(n, asideName)) << n;
        EXPECT_NE(kwtest::readFile(dir.file(names[0])), kwtest::readFile(dir.file(names[1])));
    }
}

TEST(UserDefaults, AMissingFileIsNotDamage) {
    kwtest::TempDir dir;
    UserDefaults defaults;
    defaults.setPersistentPath(dir.file("d.plist"));
    defaults.setObject("New", "1");
    ASSERT_TRUE(defaults.synchronize());
    EXPECT_TRUE(asideNames(dir).empty());
}

TEST(UserDefaults, WritePersistentDefaultsStoresAtOnce) {
    kwtest::TempDir dir;
    UserDefaults& standard = UserDefaults::standard();
    standard.setPersistentPath(dir.file("standard.plist"));
    ASSERT_TRUE(writePersistentDefaults("SeenIntlOpenWarning", "YES"));
    // Read straight from the disk with no synchronize in between, which shows that the helper has
    // already saved.
    auto v = readPropertyListFile(dir.file("standard.plist"));
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(v->dict().string("SeenIntlOpenWarning"), "YES");
    // The standard object outlives this test, so it must not keep a path into the test's own
    // directory.
    standard.setPersistentPath({});
}

}  // namespace
