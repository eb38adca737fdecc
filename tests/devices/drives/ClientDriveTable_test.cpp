/*
 * Checks how the home folder, the root and the volume folders become drive letters, and how paths
 * are translated between a drive and the local file tree. Each test sets up a
 * DriveTestEnvironment, creates the folders, files or links it needs, and only then asks for
 * ClientDriveTable::instance(), because its expectations count on the table having seen them.
 * Letters start at C and are checked through a mask whose bit 0 stands for A. Two volumes may come
 * in either order, so the tests look a volume up by its label or accept both letters.
 */
#include "drives/ClientDriveTable.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>

#include "DriveTestEnvironment.h"

using zvtest::DriveTestEnvironment;

namespace {

// Turns a failed lookup into the text "<absent>", so a missing drive can be compared like an
// ordinary label. The path is built locally, which leaves the shared buffer of path() alone.
std::wstring label(const ClientDriveTable& table, wchar_t letter) {
    const wchar_t path[] = {letter, L':', L'\\', 0};
    wchar_t buffer[64] = {};
    if (!table.getVolumeLabel(path, buffer, 64)) return L"<absent>";
    return buffer;
}

// Returns one static buffer that the next call overwrites, so the result must be used before
// path() is called again. Two calls in one expression would both show the same letter.
const wchar_t* path(wchar_t letter) {
    static wchar_t text[4];
    text[0] = letter;
    text[1] = L':';
    text[2] = L'\\';
    text[3] = 0;
    return text;
}

TEST(ClientDriveTable, HomeRootAndVolumesTakeTheirLettersInOrder) {
    DriveTestEnvironment env;
    mkdir((env.volumes() + "/USB").c_str(), 0755);
    mkdir((env.volumes() + "/Disk").c_str(), 0755);
    const ClientDriveTable& table = ClientDriveTable::instance();

    // 0x3C sets bits 2 to 5, that is C and D for home and root, E and F for the two volumes.
    EXPECT_EQ(table.getDriveMask(), 0x3Cu);
    EXPECT_EQ(label(table, L'C'), L"Client Home");
    EXPECT_EQ(label(table, L'D'), L"Client Root");
    // Keyed by label because USB and Disk may take E and F in either order.
    std::map<std::wstring, wchar_t> volumes = {{label(table, L'E'), L'E'}, {label(table, L'F'), L'F'}};
    ASSERT_EQ(volumes.count(L"USB"), 1u);
    ASSERT_EQ(volumes.count(L"Disk"), 1u);
    std::string root;
    ASSERT_TRUE(table.getRootPath(path(volumes[L"USB"]), root));
    EXPECT_EQ(root, env.volumes() + "/USB");
    ASSERT_TRUE(table.getRootPath(path(L'D'), root));
    EXPECT_EQ(root, "/");

    // Serial numbers rise by one per letter from C on; home and root report type 1, the volumes
    // type 3.
    const struct {
        wchar_t letter;
        int32_t type;
        uint32_t serial;
    } rows[] = {{L'C', 1, 0x34113F43}, {L'D', 1, 0x34113F44}, {L'E', 3, 0x34113F45}, {L'F', 3, 0x34113F46}};
    for (const auto& row : rows) {
        SCOPED_TRACE(static_cast<char>(row.letter));
        EXPECT_EQ(table.getDriveType(path(row.letter)), row.type);
        EXPECT_EQ(table.getVolumeSerialNumber(path(row.letter)), row.serial);
        EXPECT_EQ(table.getMaximumComponentLength(path(row.letter)), 256u);
        EXPECT_EQ(table.getFileSystemFlags(path(row.letter)), 19u);
        wchar_t name[12] = {};
        ASSERT_TRUE(table.getFileSystemName(path(row.letter), name, 12));
        EXPECT_STREQ(name, L"NTFS");
    }
    // Absent letters answer the missing-drive values.
    EXPECT_EQ(table.getDriveType(path(L'G')), -1);
    EXPECT_EQ(table.getVolumeSerialNumber(path(L'G')), 0u);
    EXPECT_EQ(label(table, L'A'), L"<absent>");
    // Cut to size - 1 characters and terminated.
    wchar_t small[4] = {L'x', L'x', L'x', L'x'};
    // The x filling holds no zero, so the comparison only succeeds if the call writes the
    // terminator itself.
    ASSERT_TRUE(table.getVolumeLabel(path(L'C'), small, 4));
    EXPECT_STREQ(small, L"Cli");
}

TEST(ClientDriveTable, WithoutHomeTheRootIsC) {
    DriveTestEnvironment env(false);
    mkdir((env.volumes() + "/Stick").c_str(), 0755);
    const ClientDriveTable& table = ClientDriveTable::instance();
    EXPECT_EQ(table.getDriveMask(), 0x0Cu);
    EXPECT_EQ(label(table, L'C'), L"Client Root");
    EXPECT_EQ(label(table, L'D'), L"Stick");
    // The serial number goes with the position, not with the drive: the root has 0x34113F43 here,
    // but 0x34113F44 when home comes before it.
    EXPECT_EQ(table.getVolumeSerialNumber(path(L'C')), 0x34113F43u);
}

TEST(ClientDriveTable, MoreVolumesThanLettersEndAtZ) {
    DriveTestEnvironment env;
    // C to Z are 24 letters. Home and root take two, so 22 of the 30 volumes get one and the other
    // eight get none.
    for (int i = 0; i < 30; ++i) mkdir((env.volumes() + "/v" + std::to_string(i)).c_str(), 0755);
    const ClientDriveTable& table = ClientDriveTable::instance();
    EXPECT_EQ(table.getDriveMask(), 0x3FFFFFCu);
    EXPECT_EQ(table.getDriveType(path(L'Z')), 3);
    // C has 0x34113F42 + 1, so Z, the 24th letter from C, has 0x34113F42 + 24.
    EXPECT_EQ(table.getVolumeSerialNumber(path(L'Z')), 0x34113F42u + 24);
}

TEST(ClientDriveTable, DotVolumesTakeNoLetterAndUnopenableOnesKeepTheirsAbsent) {
    DriveTestEnvironment env;
    mkdir((env.volumes() + "/.hidden").c_str(), 0755);
    mkdir((env.volumes() + "/Good").c_str(), 0755);
    DriveTestEnvironment::write(env.volumes() + "/NotAFolder", "x");
    const ClientDriveTable& table = ClientDriveTable::instance();
    const uint32_t mask = table.getDriveMask();
    // C, D and exactly one of E and F: the file took a letter but stays absent.
    EXPECT_EQ(mask & 0x0Cu, 0x0Cu);
    EXPECT_TRUE((mask & 0x30u) == 0x10u || (mask & 0x30u) == 0x20u) << std::hex << mask;
    // No bit outside C to F is set, so .hidden used up no letter.
    EXPECT_EQ(mask & ~0x3Cu, 0u);
    const wchar_t good = (mask & 0x10u) != 0 ? L'E' : L'F';
    EXPECT_EQ(label(table, good), L"Good");
    // Serial numbers follow the order in which the drives were tried.
    EXPECT_EQ(table.getVolumeSerialNumber(path(good)), good == L'E' ? 0x34113F45u : 0x34113F46u);
}

// toClientPath answers the length without the terminator when the path fits, the size needed with
// it when it does not, and 0 when the path is not on the drive. C:\Docs has 7 characters, so size
// 8 writes it and answers 7, while size 7 answers 8. Sharing the leading text is not enough: home
// + "x/Docs" begins like home but gives 0.
TEST(ClientDriveTable, ClientPathOfALocalPath) {
    DriveTestEnvironment env;
    const ClientDriveTable& table = ClientDriveTable::instance();
    const std::string docs = env.home() + "/Docs";
    const struct {
        const char* name;
        std::string local;
        uint32_t size;
        uint32_t answer;
        const wchar_t* written;  // null: the buffer stays untouched
    } rows[] = {
        {"LargeBuffer", docs, 64, 7, L"C:\\Docs"},
        {"ExactlyLengthPlusOne", docs, 8, 7, L"C:\\Docs"},
        {"OneShort", docs, 7, 8, nullptr},
        {"TheFolderItself", env.home(), 8, 2, L"C:"},
        {"OutsideTheFolder", env.outside() + "/canary.txt", 64, 0, nullptr},
        {"SiblingWithTheSamePrefix", env.home() + "x/Docs", 64, 0, nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        wchar_t buffer[64];
        // The # filling makes a write visible in the rows that must leave the buffer alone.
        std::fill(std::begin(buffer), std::end(buffer), L'#');
        EXPECT_EQ(table.toClientPath(L"C:\\", row.local.c_str(), buffer, row.size), row.answer);
        if (row.written != nullptr) {
            EXPECT_STREQ(buffer, row.written);
        } else {
            EXPECT_EQ(buffer[0], L'#');
        }
    }
    wchar_t buffer[64];
    // The root's own slash must not be doubled: the result has 12 characters, with one backslash
    // after the colon.
    EXPECT_EQ(table.toClientPath(L"D:", "/etc/hosts", buffer, 64), 12u);
    EXPECT_STREQ(buffer, L"D:\\etc\\hosts");
    EXPECT_EQ(table.toClientPath(L"Q:", "/etc/hosts", buffer, 64), 0u);
}

using R = ClientDriveTable::Resolution;

TEST(ClientDriveTable, HostPathsStayInsideTheirDrive) {
    DriveTestEnvironment env;
    const std::string home = env.home();
    mkdir((home + "/Docs").c_str(), 0755);
    DriveTestEnvironment::write(home + "/Docs/file.txt", "inside");
    ASSERT_EQ(symlink(env.outside().c_str(), (home + "/out").c_str()), 0);
    ASSERT_EQ(symlink(env.canary().c_str(), (home + "/canarylink").c_str()), 0);
    ASSERT_EQ(symlink((home + "/Docs").c_str(), (home + "/docslink").c_str()), 0);
    // A relative target is followed from the folder that holds the link, so this one leads out of
    // home even though nothing exists there.
    ASSERT_EQ(symlink("../outside/none", (home + "/dangling").c_str()), 0);
    const ClientDriveTable& table = ClientDriveTable::instance();

    const struct {
        const char* name;
        std::wstring path;
        R result;
        std::string local;
    } rows[] = {
        {"DotDotAboveTheFolder", L"C:\\..\\..\\etc\\passwd", R::Escapes, ""},
        {"DotDotBelowThenAbove", L"C:\\a\\..\\..\\x", R::Escapes, ""},
        {"DotDotAnywhere", L"C:\\Docs\\..\\Docs\\file.txt", R::Escapes, ""},
        {"ForwardSlashesAndDotDot", L"c:/Docs/../../x", R::Escapes, ""},
        {"NoBackslashAfterTheColon", L"C:foo", R::Ok, home + "/foo"},
        {"NoColonAfterTheLetter", L"Cfoo\\bar", R::Escapes, ""},
        {"LinkToAFolderOutside", L"C:\\out\\canary.txt", R::Escapes, ""},
        {"LinkToAFolderOutsideItself", L"C:\\out", R::Escapes, ""},
        {"LinkToAFileOutside", L"C:\\canarylink", R::Escapes, ""},
        {"DanglingLink", L"C:\\dangling", R::Escapes, ""},
        {"LinkThatStaysInside", L"C:\\docslink\\file.txt", R::Ok, home + "/docslink/file.txt"},
        {"UpperCaseBackslashes", L"C:\\Docs\\file.txt", R::Ok, home + "/Docs/file.txt"},
        {"LowerCaseSlashes", L"c:/Docs/file.txt", R::Ok, home + "/Docs/file.txt"},
        {"RepeatedSeparatorsAndDots", L"C:\\\\Docs\\.\\file.txt", R::Ok, home + "/Docs/file.txt"},
        {"MissingName", L"C:\\Docs\\new.txt", R::Ok, home + "/Docs/new.txt"},
        {"LetterAndColon", L"C:", R::Ok, home},
        {"LetterColonBackslash", L"C:\\", R::Ok, home},
        {"RootDrive", L"D:\\etc\\hosts", R::Ok, "/etc/hosts"},
        {"RootDriveItself", L"D:", R::Ok, "/"},
        {"RootDriveDotDot", L"D:\\..\\etc", R::Escapes, ""},
        {"NotALetter", L"1:\\x", R::NoDrive, ""},
        {"AbsentLetter", L"Q:\\x", R::NoDrive, ""},
        {"Empty", L"", R::NoDrive, ""},
        {"LoneSurrogate", std::wstring(L"C:\\") + static_cast<wchar_t>(0xD800), R::NoDrive, ""},
        {"NonAscii", L"C:\\Docs\\\u00e9t\u00e9", R::Ok, home + "/Docs/\xC3\xA9t\xC3\xA9"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Starts non-empty to prove that a refused path clears the output instead of leaving the
        // old value.
        std::string local = "untouched";
        EXPECT_EQ(table.resolve(row.path.c_str(), local), row.result);
        if (row.result == R::Ok) {
            EXPECT_EQ(local, row.local);
        } else {
            EXPECT_EQ(local, "");
        }
    }
    std::string none;
    EXPECT_FALSE(table.toLocalPath(nullptr, none));
    EXPECT_TRUE(env.canaryUntouched());
}

}  // namespace
