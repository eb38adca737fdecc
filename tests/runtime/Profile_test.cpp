/*
 * Tests LinuxProfile, a store for INI-style settings, mostly by round trips through real files:
 * text goes into a scratch folder, is loaded, queried or changed, saved, and compared byte for
 * byte. The table in ParsesAndWritesBack holds the format rules, so a new format case is a new row
 * with its lookups and its exact saved text. Other tests fill a profile through PutString and
 * PutInt without loading a file. A fresh folder for each test lets dirEntries show that saving
 * leaves nothing extra behind.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "LinuxProfile.h"

namespace {

class ProfileFiles : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/zv-profile-test-XXXXXX";
        // A fatal failure in SetUp keeps the test body from running without a folder.
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        m_dir = tmpl;
    }
    void TearDown() override {
        std::string cmd = "rm -rf '" + m_dir + "'";
        (void)std::system(cmd.c_str());
    }
    std::string path(const char* name) const { return m_dir + "/" + name; }
    // The temporary stream is closed at the end of the statement, so the text is in the file
    // before a following Load reads it.
    static void writeFile(const std::string& p, const std::string& text) {
        std::ofstream(p, std::ios::binary) << text;
    }
    static std::string readFile(const std::string& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    // ls -A shows hidden names but not "." and "..", so a leftover temporary file with a leading
    // dot would be seen too. Its output is sorted, which makes the vector comparable.
    std::vector<std::string> dirEntries() const {
        std::vector<std::string> names;
        std::string cmd = "ls -A '" + m_dir + "'";
        FILE* p = ::popen(cmd.c_str(), "r");
        char line[512];
        while (p && std::fgets(line, sizeof line, p)) {
            std::string s(line);
            // fgets keeps the newline at the end of the line.
            if (!s.empty() && s.back() == '\n') s.pop_back();
            names.push_back(s);
        }
        if (p) ::pclose(p);
        return names;
    }

    std::string m_dir;
};

// value is what the output string must hold even when found is false; the lookups pass no default,
// so it is "" there.
struct Lookup {
    const char* section;
    const char* key;
    bool found;
    const char* value;
};

struct ParseCase {
    const char* name;
    std::string file;
    bool loadResult;
    std::vector<Lookup> lookups;
    std::string saved;
};

TEST_F(ProfileFiles, ParsesAndWritesBack) {
    // Has to outlive the table, because a Lookup keeps longValue.c_str() and not a copy.
    const std::string longValue(5000, 'v');
    // Saving normalises the text: spaces around names and values, blank lines and comments after a
    // value go, while whole comment lines and free text stay, and a blank line follows each named
    // section. The row without a header shows that Load can answer false and still have kept the
    // lines.
    const std::vector<ParseCase> cases = {
        {"pair comment and comment line",
         "[Drives]\nD=/Users/x ;mapped home\n; a comment line\n",
         true,
         {{"Drives", "D", true, "/Users/x"}},
         "[Drives]\nD=/Users/x\n; a comment line\n\n"},
        {"case-insensitive lookup",
         "[Drives]\nHome=/h\n",
         true,
         {{"DRIVES", "home", true, "/h"}, {"drives", "HOME", true, "/h"}, {"Drives", "Other", false, ""}},
         "[Drives]\nHome=/h\n\n"},
        {"duplicate keys keep both, first wins",
         "[S]\nk=first\nK=second\n",
         true,
         {{"S", "k", true, "first"}},
         "[S]\nk=first\nK=second\n\n"},
        {"no header: unnamed section without header",
         "a=1\nfree text\n",
         false,
         {{"", "a", true, "1"}},
         "a=1\nfree text\n"},
        {"lines before the first header stay in front",
         "top=1\n[One]\nx = 2 \n[Two]\ny=3\n",
         true,
         {{"", "top", true, "1"}, {"One", "x", true, "2"}, {"Two", "y", true, "3"}, {"One", "y", false, ""}},
         "top=1\n[One]\nx=2\n\n[Two]\ny=3\n\n"},
        {"blank lines, CR LF and white space trimmed",
         "\r\n  [ Sec ]  \r\n\t key\t=\tvalue with  spaces \r\n\n",
         true,
         {{"Sec", "key", true, "value with  spaces"}},
         "[Sec]\nkey=value with  spaces\n\n"},
        {"empty section name and empty key are dropped",
         "[]\n=orphan\n[Real]\nk=v\n",
         true,
         {{"Real", "k", true, "v"}},
         "[Real]\nk=v\n\n"},
        {"header and equals inside a comment do not count",
         "; [NotASection]\n;k=v\n[A]\nx=1;y=2\n",
         true,
         {{"A", "x", true, "1"}, {"A", "y", false, ""}, {"NotASection", "k", false, ""}},
         "; [NotASection]\n;k=v\n[A]\nx=1\n\n"},
        {"bracket without close is free text", "[Open\n[A]\n", true, {}, "[Open\n[A]\n\n"},
        {"empty value", "[A]\nk=\n", true, {{"A", "k", true, ""}}, "[A]\nk=\n\n"},
        {"a long value stays one item",
         "[Long]\nk=" + longValue + "\nnext=1\n",
         true,
         {{"Long", "k", true, longValue.c_str()}, {"Long", "next", true, "1"}},
         "[Long]\nk=" + longValue + "\nnext=1\n\n"},
    };

    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string in = path("in.ini");
        writeFile(in, c.file);
        // Load adds to what a profile already holds, so each row needs a new one.
        LinuxProfile profile;
        EXPECT_EQ(profile.Load(in.c_str()), c.loadResult);
        for (const Lookup& l : c.lookups) {
            std::string out = "untouched";
            // A failed lookup still writes the output: with a null default, "untouched" must be
            // replaced by an empty string.
            EXPECT_EQ(profile.GetString(l.section, l.key, nullptr, &out), l.found)
                << l.section << "/" << l.key;
            EXPECT_EQ(out, l.value) << l.section << "/" << l.key;
        }
        std::string saved = path("out.ini");
        ASSERT_TRUE(profile.Save(saved.c_str()));
        EXPECT_EQ(readFile(saved), c.saved);
    }
}

TEST_F(ProfileFiles, PutStringChangesFirstOfDuplicatesAndAppends) {
    std::string in = path("dup.ini");
    writeFile(in, "[S]\nk=first\nk=second\n");
    LinuxProfile profile;
    ASSERT_TRUE(profile.Load(in.c_str()));
    // Section and key match without regard to case, and the file's own spelling stays: the line is
    // saved as "k=changed". Only the first of the two equal keys changes.
    EXPECT_TRUE(profile.PutString("s", "K", "changed"));
    EXPECT_TRUE(profile.PutString("S", "new", "n"));
    // A section that does not exist yet is created behind the others.
    EXPECT_TRUE(profile.PutString("Other", "a", "b"));
    EXPECT_TRUE(profile.PutInt("Other", "num", -42));
    ASSERT_TRUE(profile.Save(in.c_str()));
    EXPECT_EQ(readFile(in), "[S]\nk=changed\nk=second\nnew=n\n\n[Other]\na=b\nnum=-42\n\n");
}

TEST_F(ProfileFiles, GetStringDefaultIsTrimmed) {
    LinuxProfile profile;
    std::string out = "x";
    // The answer tells whether the key was found, so it is false even though the default has been
    // stored.
    EXPECT_FALSE(profile.GetString("Nope", "k", "  fallback \t", &out));
    EXPECT_EQ(out, "fallback");
    EXPECT_FALSE(profile.GetString("Nope", "k", nullptr, &out));
    EXPECT_EQ(out, "");
}

TEST_F(ProfileFiles, GetIntCases) {
    LinuxProfile profile;
    profile.PutString("N", "plain", "123");
    profile.PutString("N", "junk", "12abc");
    profile.PutString("N", "text", "abc");
    profile.PutString("N", "huge", "99999999999999999999");
    profile.PutInt("N", "neg", -7);
    // found says that the key exists, not that its value is a number: "abc" is found and gives 0,
    // and "12abc" gives its leading 12. A number too large for int is held at 2147483647. For a
    // missing key the caller's 555 stays.
    struct {
        const char* key;
        bool found;
        int value;
    } cases[] = {
        {"plain", true, 123}, {"junk", true, 12},         {"text", true, 0},
        {"neg", true, -7},    {"huge", true, 2147483647}, {"missing", false, 555},
    };
    for (const auto& c : cases) {
        int v = 555;
        EXPECT_EQ(profile.GetInt("N", c.key, &v), c.found) << c.key;
        EXPECT_EQ(v, c.value) << c.key;
    }
}

TEST_F(ProfileFiles, RemoveInvalidChars) {
    struct {
        const char* in;
        const char* out;
    } cases[] = {{" \t\r\n\v\fa b\f\v\n\r\t ", "a b"}, {"", ""}, {"   ", ""}, {"x", "x"}};
    for (const auto& c : cases) {
        std::string buf = c.in;
        // The char* overload edits in place, so it gets a writable, terminated copy. Both
        // overloads must agree, and white space inside the text stays.
        std::vector<char> raw(buf.begin(), buf.end());
        raw.push_back('\0');
        LinuxProfile::RemoveInvalidChars(raw.data());
        EXPECT_STREQ(raw.data(), c.out);
        LinuxProfile::RemoveInvalidChars(buf);
        EXPECT_EQ(buf, c.out);
    }
}

TEST_F(ProfileFiles, LoadTwiceAppendsAndMissingFileFails) {
    std::string a = path("a.ini"), b = path("b.ini");
    writeFile(a, "[A]\nk=a\n");
    writeFile(b, "lead\n[B]\nk=b\n[A]\nk=second\n");
    LinuxProfile profile;
    // A failed Load must leave the profile usable for the calls that follow.
    EXPECT_FALSE(profile.Load(path("missing.ini").c_str()));
    EXPECT_TRUE(profile.Load(a.c_str()));
    EXPECT_TRUE(profile.Load(b.c_str()));
    std::string out;
    EXPECT_TRUE(profile.GetString("A", "k", nullptr, &out));
    // The second [A] is not merged into the first, so the lookup stops at the value from the file
    // loaded earlier. The saved text below keeps both sections, with "lead" between them in load
    // order.
    EXPECT_EQ(out, "a");
    std::string saved = path("saved.ini");
    ASSERT_TRUE(profile.Save(saved.c_str()));
    EXPECT_EQ(readFile(saved), "[A]\nk=a\n\nlead\n[B]\nk=b\n\n[A]\nk=second\n\n");
}

TEST_F(ProfileFiles, SaveReplacesAtomicallyAndKeepsMode) {
    std::string p = path("profile.ini");
    writeFile(p, "[Old]\nk=v\n");
    // 0640 differs from the usual mode of a new file, so the check below notices if the
    // replacement does not take over the old mode.
    ASSERT_EQ(::chmod(p.c_str(), 0640), 0);
    LinuxProfile profile;
    profile.PutString("New", "k", "v2");
    ASSERT_TRUE(profile.Save(p.c_str()));
    // Save writes just what the profile holds; the [Old] section was not loaded and is gone.
    EXPECT_EQ(readFile(p), "[New]\nk=v2\n\n");
    struct stat st;
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // No temporary file is left behind.
    EXPECT_EQ(dirEntries(), std::vector<std::string>{"profile.ini"});
}

TEST_F(ProfileFiles, SaveFailureLeavesOldFile) {
    // A target that is a directory cannot be replaced; nothing may be lost or left over.
    std::string dir = path("sub");
    ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
    LinuxProfile profile;
    profile.PutString("S", "k", "v");
    EXPECT_FALSE(profile.Save(dir.c_str()));
    // The parent folder does not exist, and Save is expected to fail without creating it.
    EXPECT_FALSE(profile.Save(path("no/such/dir.ini").c_str()));
    EXPECT_EQ(dirEntries(), std::vector<std::string>{"sub"});
}

TEST(ProfileDeathTest, NullArgumentsStopTheProcess) {
    // The expected texts contain the checked expression, so renaming one of these parameters in
    // the library means changing them here.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    LinuxProfile profile;
    std::string out;
    EXPECT_DEATH(profile.GetString(nullptr, "k", nullptr, &out), "strSection != NULL");
    EXPECT_DEATH(profile.GetString("s", nullptr, nullptr, &out), "strKey != NULL");
    EXPECT_DEATH(profile.GetString("s", "k", nullptr, nullptr), "pBuffer != NULL");
    EXPECT_DEATH(profile.PutString("s", "k", nullptr), "strValue != NULL");
    EXPECT_DEATH(profile.GetInt("s", "k", nullptr), "pValue != NULL");
    EXPECT_DEATH(LinuxProfile::RemoveInvalidChars(static_cast<char*>(nullptr)), "strBuffer != NULL");
}

}  // namespace
