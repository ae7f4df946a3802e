#include "platform/UserDefaults.h"

#include "TestSupport.h"
#include "util/CollectionAdditions.h"

#include <gtest/gtest.h>

using namespace kw;

namespace {

TEST(StoredFlags, BeginWithATY1InEitherCase) {
    for (const char* t : {"YES", "Yes", "y", "true", "T", "1", "always", "Any", "10"}) EXPECT_TRUE(flagValue(t)) << t;
    for (const char* t : {"NO", "no", "0", "", "false", "never", " yes"}) EXPECT_FALSE(flagValue(t)) << t;
}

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
    defaults.setPersistentPath(dir.file("sub/defaults.plist"));
    PLDict reg;
    reg.set("KWImageSize", "32");
    reg.set("UsesThreads", "YES");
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

TEST(UserDefaults, WritePersistentDefaultsStoresAtOnce) {
    kwtest::TempDir dir;
    UserDefaults& standard = UserDefaults::standard();
    standard.setPersistentPath(dir.file("standard.plist"));
    ASSERT_TRUE(writePersistentDefaults("SeenIntlOpenWarning", "YES"));
    auto v = readPropertyListFile(dir.file("standard.plist"));
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(v->dict().string("SeenIntlOpenWarning"), "YES");
    standard.setPersistentPath({});
}

}  // namespace
