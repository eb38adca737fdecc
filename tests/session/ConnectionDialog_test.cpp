/*
 * Runs the connection dialog with scripted answers in place of a user and checks the host it
 * returns and the lastServer file that remembers it. prepare works out the file's path, makes its
 * folder and reads the remembered host; show then plays the scripted ending, sets the host and
 * stores it when a non-empty one was accepted. The script has to be in place before show, which
 * returns after the dialog has closed.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ConnectionMACSDL.h"
#include "ScriptedConnectionUi.h"
#include "TempHome.h"

using zvtest::ScriptedConnectionUi;
using zvtest::TempHome;

namespace {

const char* const kArgv[] = {"/opt/zentrova/client", nullptr};

std::string lastServer(const TempHome& home) { return home.path() + "/.client/lastServer"; }

// lstat looks at a link itself, so a link whose target is gone still counts as existing.
bool exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

// Does not create folders: a dialog must have run prepare once before lastServer can be written.
// The stream closes on return, so the bytes are there for the next read.
void write(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

enum class End { Connect, Cancel, CloseBox };

struct Case {
    const char* name;
    const char* remembered;  // lastServer before the showing; null: no file
    End end;
    std::string field;
    std::string host;  // after show
    bool hasFile;      // lastServer afterwards
    std::string stored;
    bool quit;
};

std::ostream& operator<<(std::ostream& out, const Case& c) { return out << c.name; }

const std::string k600(600, 'x');

// An accepted empty field returns an empty host without quitting and leaves the old file alone;
// Cancel and the close box also empty the host, but ask to quit. The 600 characters are cut to 511
// for both the host and the file.
const Case kCases[] = {
    {"ConnectTrimsBlanksAndTabs", nullptr, End::Connect, " \t host.example \t", "host.example", true,
     "host.example", false},
    {"ConnectReplacesTheRememberedHost", "old", End::Connect, "new", "new", true, "new", false},
    {"AnEmptyFieldIsNotRemembered", "old", End::Connect, "   ", "", true, "old", false},
    {"AnEmptyFieldWritesNoFile", nullptr, End::Connect, "", "", false, "", false},
    {"CancelClearsTheHostAndQuits", "old", End::Cancel, "typed", "", true, "old", true},
    {"TheCloseBoxCountsAsCancel", nullptr, End::CloseBox, "typed", "", false, "", true},
    {"ALongHostIsCut", nullptr, End::Connect, k600, std::string(511, 'x'), true, std::string(511, 'x'),
     false},
};

class ConnectionDialog : public ::testing::TestWithParam<Case> {
protected:
    TempHome home;
    ScriptedConnectionUi ui;
};

TEST_P(ConnectionDialog, EndsOfAShowing) {
    const Case& c = GetParam();
    ConnectionMACSDL dialog;
    EXPECT_EQ(ConnectionMACSDL::getCurrent(), &dialog);
    dialog.prepare(kArgv);
    ASSERT_EQ(dialog.getLastServerPath(), lastServer(home));
    if (c.remembered != nullptr) {
        write(lastServer(home), c.remembered);
        // The file is read in prepare, so a second call is needed to pick up what was just
        // written.
        dialog.prepare(kArgv);
        EXPECT_EQ(dialog.getHost(), c.remembered);
    }
    switch (c.end) {
        case End::Connect:
            ui.dialogAccepts(c.field);
            break;
        case End::Cancel:
            ui.dialogCancels();
            break;
        case End::CloseBox:
            ui.dialogClosed();
            break;
    }
    dialog.show();
    EXPECT_EQ(dialog.getHost(), c.host);
    // True even when the accepted field was empty; an empty host alone does not tell an accept
    // from a Cancel.
    EXPECT_EQ(dialog.isAccepted(), c.end == End::Connect);
    EXPECT_FALSE(dialog.isWindowOpen());
    EXPECT_EQ(ui.quits(), c.quit ? 1 : 0);
    EXPECT_EQ(exists(lastServer(home)), c.hasFile);
    if (c.hasFile) {
        EXPECT_EQ(contents(lastServer(home)), c.stored);
    }
}

INSTANTIATE_TEST_SUITE_P(Showings, ConnectionDialog, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.name);
                         });

TEST(ConnectionDialogFile, OnlyTheFirstLineOfAtMost127BytesIsRead) {
    TempHome home;
    // 200 bytes are cut to 127, while 126 and a newline just fit and lose the newline.
    const struct {
        std::string file;
        std::string host;
    } cases[] = {
        {"alpha\nbeta\n", "alpha"},
        {"alpha", "alpha"},
        {"", ""},
        {std::string(200, 'y'), std::string(127, 'y')},
        {std::string(126, 'y') + "\nz", std::string(126, 'y')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        // A new dialog per case, because a dialog can keep its last host and might otherwise pass
        // with the one before.
        ConnectionMACSDL dialog;
        dialog.prepare(kArgv);
        write(lastServer(home), c.file);
        dialog.prepare(kArgv);
        EXPECT_EQ(dialog.getHost(), c.host);
    }
}

TEST(ConnectionDialogFile, ALaterShowingKeepsTheLastHostWhenTheFileIsGone) {
    TempHome home;
    ScriptedConnectionUi ui;
    ConnectionMACSDL dialog;
    dialog.prepare(kArgv);
    ui.dialogAccepts("first");
    dialog.show();
    ASSERT_EQ(contents(lastServer(home)), "first");
    ASSERT_EQ(::unlink(lastServer(home).c_str()), 0);
    // There is no file to read now, so prepare leaves the host of the last showing in place.
    dialog.prepare(kArgv);
    EXPECT_EQ(dialog.getHost(), "first");
    // The close box on a later showing still counts as Cancel.
    ui.dialogClosed();
    dialog.show();
    EXPECT_EQ(dialog.getHost(), "");
    EXPECT_EQ(ui.quits(), 1);
}

TEST(ConnectionDialogFile, WithoutHomeNothingIsReadOrWritten) {
    TempHome home;
    ScriptedConnectionUi ui;
    // home keeps its path after HOME is unset, so the last check can still look for the folder
    // there.
    unsetenv("HOME");
    ConnectionMACSDL dialog;
    dialog.prepare(kArgv);
    EXPECT_EQ(dialog.getLastServerPath(), "");
    ui.dialogAccepts("host");
    dialog.show();
    EXPECT_EQ(dialog.getHost(), "host");
    EXPECT_FALSE(exists(home.path() + "/.client"));
}

TEST(ConnectionDialogFile, APlantedLinkIsNotFollowed) {
    TempHome home;
    ScriptedConnectionUi ui;
    ConnectionMACSDL dialog;
    dialog.prepare(kArgv);
    const std::string target = home.path() + "/target";
    write(target, "keep");
    // lastServer is a link when show comes to store the host; the unchanged bytes show that
    // nothing was written through it.
    ASSERT_EQ(::symlink(target.c_str(), lastServer(home).c_str()), 0);
    ui.dialogAccepts("host");
    dialog.show();
    EXPECT_EQ(contents(target), "keep");
}

TEST(ConnectionDialogText, FieldRules) {
    // removed is a set of characters, not a sequence. The last text is split in two because \x1d
    // followed directly by b would be read as one longer hex escape.
    const struct {
        std::string text;
        const char* removed;
        std::string kept;
    } cases[] = {
        {"ho\rst\r", "\r", "host"},
        {"a\tb", "\t", "ab"},
        {"a\bb\x1c\x1d\x1e\x1f", "\b", "ab\x1c\x1d\x1e\x1f"},
        {"a\x1c\x1d"
         "b\x1e\x1f",
         "\x1c\x1d\x1e\x1f", "ab"},
    };
    for (const auto& c : cases) EXPECT_EQ(ConnectionMACSDL::removeCharacters(c.text, c.removed), c.kept);
    EXPECT_EQ(ConnectionMACSDL::programName(kArgv), "client");
    const char* const bare[] = {"client2", nullptr};
    EXPECT_EQ(ConnectionMACSDL::programName(bare), "client2");
}

}  // namespace
