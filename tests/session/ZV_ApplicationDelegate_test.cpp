#include "ZV_ApplicationDelegate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ClientLogManager.h"
#include "TempHome.h"

namespace {

using Args = std::vector<std::string>;

struct UrlCase {
    const char* name;
    const char* url;
    bool decodes;
    Args arguments;
};

// Decoding comes before splitting at blanks, and a piece with a quote is joined to the following
// ones up to the next quote. So -p%20%22My%20App%22 becomes -p "My App" and then two arguments,
// the second with its quotes still on it.
TEST(ParseUrl, SplitsDecodesAndGroupsQuotes) {
    const UrlCase cases[] = {
        {"options with a quoted program",
         "talvora://?-h%20server%20-p%20%22My%20App%22",
         true,
         {"-h", "server", "-p", "\"My App\""}},
        {"unclosed quote runs to the end",
         "talvora://?-p%20%22My%20App%20-h%20x",
         true,
         {"-p", "\"My App -h x"}},
        {"two blanks give an empty argument", "talvora://?-c%20%20-nc", true, {"-c", "", "-nc"}},
        {"quote in the last piece stands alone", "talvora://?-h%20a%22", true, {"-h", "a\""}},
        {"quote inside a piece opens a group",
         "talvora://?-p%20x%22y%20z%22%20-c",
         true,
         {"-p", "x\"y z\"", "-c"}},
        {"every prefix is removed", "talvora://?-h%20talvora://?host", true, {"-h", "host"}},
        {"prefix is case-sensitive", "TALVORA://?-c", true, {"TALVORA://?-c"}},
        {"nothing after the prefix", "talvora://?", true, {""}},
        {"non-ASCII decodes", "talvora://?-p%20caf%C3%A9", true, {"-p", "caf\xC3\xA9"}},
        {"percent without digits", "talvora://?-h%2", false, {}},
        {"percent with bad digits", "talvora://?-h%zz", false, {}},
        {"encoded NUL cuts nothing", "talvora://?-h%20good%00evil", false, {}},
        {"decoded bytes that are not UTF-8", "talvora://?-h%20%FF", false, {}},
    };
    for (const UrlCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The old entry must be gone afterwards, also when the link does not decode: the output is
        // replaced, never added to.
        Args out = {"stale"};
        EXPECT_EQ(ZV_ApplicationDelegate::parseUrl(c.url, out), c.decodes);
        EXPECT_EQ(out, c.arguments);
    }
}

TEST(ParseUrl, RawNulGivesNoOptions) {
    // The list starts empty and must stay so. The length 15 below counts the NUL and the x after
    // it; without it the string would end at 13 characters and the NUL would never reach parseUrl.
    Args out;
    EXPECT_FALSE(ZV_ApplicationDelegate::parseUrl(std::string("talvora://?-h\0x", 15), out));
    EXPECT_TRUE(out.empty());
}

struct DropCase {
    const char* name;
    Args in;
    Args out;
};

// Names are compared without regard to case. -WinHandle takes the argument after it along, if
// there is one, while -plugin goes alone: {"-plugin", "-h", "x"} keeps "-h" and "x".
TEST(LinkOptions, OptionsOnlyALocalPluginHostGivesAreDropped) {
    zvtest::TempHome home;
    const DropCase cases[] = {
        {"window handle with its value", {"-h", "x", "-WinHandle", "4711", "-c"}, {"-h", "x", "-c"}},
        {"any case", {"-winhandle", "1", "-PLUGIN"}, {}},
        {"window handle last", {"-c", "-WinHandle"}, {"-c"}},
        {"plugin keeps the next option", {"-plugin", "-h", "x"}, {"-h", "x"}},
        {"nothing to drop", {"-h", "x"}, {"-h", "x"}},
    };
    for (const DropCase& c : cases) {
        SCOPED_TRACE(c.name);
        Args a = c.in;
        ZV_ApplicationDelegate::dropLinkOnlyForbidden(a);
        EXPECT_EQ(a, c.out);
    }
    // Ends the log manager while the temporary home still exists, since dropping an option writes
    // to the client log.
    ClientLogManager::terminate();
}

class DelegateTest : public ::testing::Test {
protected:
    // Without this the next test would find the delegate of the one before, and the test that
    // expects none would depend on the order.
    void TearDown() override { ZV_ApplicationDelegate::discard(); }

    // Copies the options into strings, so the result does not depend on how long the delegate
    // keeps its array. It also checks the null after the last entry; a null array gives an empty
    // list.
    static Args options() {
        int count = -1;
        char** v = getApplicationOptions(&count);
        Args out;
        for (int i = 0; v != nullptr && i < count; ++i) out.emplace_back(v[i]);
        if (v != nullptr) {
            EXPECT_EQ(v[count], nullptr);
        }
        return out;
    }

    zvtest::TempHome home_;
};

TEST_F(DelegateTest, WithoutDelegateThereAreNoOptions) {
    // Starts at 5 to show that the call itself sets the count to 0.
    int count = 5;
    EXPECT_EQ(getApplicationOptions(&count), nullptr);
    EXPECT_EQ(count, 0);
}

TEST_F(DelegateTest, LaunchArgumentsPassUnchanged) {
    const char* argv[] = {"zentrova", "-h", "host", "-c", nullptr};
    createApplicationDelegate(4, const_cast<char**>(argv));
    EXPECT_EQ(options(), (Args{"zentrova", "-h", "host", "-c"}));
    EXPECT_FALSE(ZV_ApplicationDelegate::instance()->launchedFromLink());
}

// The link stands between two launch arguments. It is removed from its place, and its options
// follow after "-nc", the last of them; "-WinHandle" and "42" are dropped on the way.
TEST_F(DelegateTest, LinkArgumentIsTakenOutAndItsOptionsAppended) {
    const char* argv[] = {"zentrova", "-c", "talvora://?-h%20linked%20-WinHandle%2042", "-nc", nullptr};
    createApplicationDelegate(4, const_cast<char**>(argv));
    EXPECT_EQ(options(), (Args{"zentrova", "-c", "-nc", "-h", "linked"}));
    EXPECT_TRUE(ZV_ApplicationDelegate::instance()->launchedFromLink());
    // The dropped option left its line in the client log.
    std::shared_ptr<ClientLogManager> log = ClientLogManager::getInstance();
    ASSERT_TRUE(log);
    std::string path = log->getFolder() + "/" + log->getFileName();
    // The path is taken first, then this reference is given up, because holding it would keep the
    // manager alive past terminate. The file is read only after that.
    log.reset();
    ClientLogManager::terminate();
    EXPECT_NE(zvtest::TempHome::read(path).find("-WinHandle"), std::string::npos) << path;
}

TEST_F(DelegateTest, SecondLinkAppendsAfterTheFirst) {
    const char* argv[] = {"zentrova", nullptr};
    createApplicationDelegate(1, const_cast<char**>(argv));
    ZV_ApplicationDelegate* d = ZV_ApplicationDelegate::instance();
    // Links can also arrive after launch; each one adds to the end of the list, and one that fails
    // leaves the earlier options as they were.
    d->getURL("talvora://?-h%20one");
    d->getURL("talvora://?-hp%208000");
    d->getURL("talvora://?-h%zz");  // adds nothing
    EXPECT_EQ(options(), (Args{"zentrova", "-h", "one", "-hp", "8000"}));
}

// The link argument is taken out even though it does not decode, and the launch then does not
// count as one from a link.
TEST_F(DelegateTest, LinkThatDoesNotDecodeAddsNothing) {
    const char* argv[] = {"zentrova", "talvora://?-h%00x", nullptr};
    createApplicationDelegate(2, const_cast<char**>(argv));
    EXPECT_EQ(options(), (Args{"zentrova"}));
    EXPECT_FALSE(ZV_ApplicationDelegate::instance()->launchedFromLink());
}

}  // namespace
