/*
 * Plays the host against a display client: requests go in as an id and argument bytes, and the
 * result is read back as handler calls in text form, request history and log. The table tests
 * share runCase, which brings a new client to a known state, sends one request and compares all
 * three. The other tests build their own DisplayPeers for state that spans several requests, such
 * as registers, point histories and the anomaly dump, and for dropped or unknown requests. After
 * several of those a -35 follows, whose "beep" shows that the client stopped reading at the right
 * byte.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DisplayClient.h"
#include "DisplayPeers.h"
#include "DisplayStateRegistry.h"
#include "SessionDisplayState.h"

using zvtest::DisplayPeers;
using zvtest::hexBytes;

namespace {

// A request id with its arguments as hex text. RequestCase uses it for setup requests, and the
// limit test further down for requests that must be dropped.
struct Step {
    CS_RequestId id;
    const char* args;
};

// One request after -11 (session 5) and the registers r0 = 4, r1 = 5, r2 = 6, r3 = 3.
struct RequestCase {
    const char* name;
    CS_RequestId id;
    const char* args;
    std::vector<std::string> calls;  // the handler calls it made
    std::vector<int32_t> history;    // the values its history entry holds
    // Set when the log has to name this request as an anomaly. That does not mean the request is
    // dropped: "-54 depth 33" is reported and still reaches createSurface.
    bool anomaly = false;
    // The protocol revision the peers are built with. It changes how some requests are read or
    // passed on: -54 turns depth 8 into 0 at revision 2, -3 changes its second value at 5, and 43
    // carries two more values from 9.
    int16_t revision = 11;
    // Sent after the four register requests, so a step can override one of them: {-21, "7F"}
    // replaces r3 = 3 with -1.
    std::vector<Step> before = {};
};

// The four values differ so that a handler line shows which register supplied a number. For -9,
// which has no arguments, "attachSurfaceToWindow 3 6" can only come from r3 and r2.
const std::vector<Step> kRegisters = {{-24, "04"}, {-23, "05"}, {-22, "06"}, {-21, "03"}};

// Each case gets its own peers because a client logs just its first anomaly; with a shared client,
// one case's anomaly would silence those expected from later cases. Caches, registers and history
// also start fresh, so rows can be reordered freely.
void runCase(const RequestCase& c) {
    SCOPED_TRACE(c.name);
    DisplayPeers peers(c.revision);
    peers.initialise();
    for (const Step& s : kRegisters) peers.send(s.id, hexBytes(s.args));
    for (const Step& s : c.before) peers.send(s.id, hexBytes(s.args));
    // Drops whatever initialisation and the setup requests recorded, so that the comparison below
    // covers the tested request alone.
    peers.clearCalls();
    // A setup step can log an anomaly itself, as the negative register in the -63 row does, and
    // that text must not be left for the check at the end.
    peers.scope().clearLog();
    // The client writes to stdout when a request throws or its id is invalid, so empty output
    // shows that the request went through without either.
    testing::internal::CaptureStdout();
    peers.send(c.id, hexBytes(c.args));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "");
    EXPECT_EQ(peers.failures(), 0);
    EXPECT_EQ(peers.calls(), c.calls);
    const std::vector<DisplayClient::RequestHistoryEntry> history = peers.client()->getRequestHistory();
    // The entries are indexed below, so an empty history has to end this case here. The assertion
    // returns from runCase only, and the caller's loop goes on with the next row.
    ASSERT_FALSE(history.empty());
    // The history is ordered newest first, which puts the request just sent at index 0.
    EXPECT_EQ(history[0].requestId, c.id);
    // Just the first valueCount elements of the entry are meaningful, so the comparison is cut
    // there. An empty expected list therefore means that the request recorded no values.
    EXPECT_EQ(std::vector<int32_t>(history[0].values, history[0].values + history[0].valueCount), c.history);
    // Compared with the flag in both directions: a row without an expected anomaly also fails if
    // one is logged for its id.
    EXPECT_EQ(peers.scope().logContains(L"Display Component Protocol Anomaly Detected. requestId " +
                                        std::to_wstring(c.id)),
              c.anomaly);
}

// Point codes used below: 20 C2 = (1, 2), 21 C4 = (3, 4), 21 42 = (2, 2), 25 54 = (10, 20), 2A 54 = (20, 20).
// Biased values: 41 = 1, 42 = 2, 44 = 4, 49 = 9, 4A = 10, 40 = 0, 58 = 24, 60 = 32, 24 = 100.

TEST(RequestTable, WindowRequests) {
    // In a pair the second point is relative to the first: for -7, 25 54 is (10, 20) and 2A 54 is
    // (20, 20), giving 10 20 30 40. Plain one-byte numbers are signed in seven bits, so an owner
    // of 7F is -1. For -18 the first byte is a mask: 0F brings in the title, the rectangle and the
    // 6 from r2, while 00 leaves them at zero. The menu range 02 03 comes out as 2 5, its end
    // counted from its start.
    const RequestCase cases[] = {
        {"-53 createWindow sets r3", -53, "0A 02 01 00", {"createWindow 10 2 1 0"}, {10, 2, 1, 0}},
        {"-53 negative owner", -53, "0A 7F 01 00", {"createWindow 10 -1 1 0"}, {10, -1, 1, 0}, true},
        {"-47 destroyWindow", -47, "0A", {"destroyWindow 10"}, {10}},
        {"-7 pair as x y width height", -7, "25 54 2A 54", {"moveWindow 3 10 20 30 40"}, {3, 10, 20, 30, 40}},
        {"-6 style", -6, "01 02", {"setWindowStyle 3 1 2"}, {3, 1, 2}},
        {"-5 restack", -5, "07 02 01", {"restackWindow 3 7 2 1 0"}, {3, 7, 2, 1}},
        {"-5 position 5", -5, "07 05 00", {"restackWindow 3 7 5 0 0"}, {3, 7, 5, 0}, true},
        {"-4 show", -4, "01 00", {"showWindow 3 1 0"}, {3, 1, 0}},
        {"-63 activate", -63, "", {"activateWindow 3"}, {3}},
        {"-63 passes a negative r3 on", -63, "", {"activateWindow -1"}, {-1}, false, 11, {{-21, "7F"}}},
        {"-62 owner", -62, "07", {"setWindowOwner 3 7"}, {3, 7}},
        {"-33 order, front first", -33, "03 01 02 03", {"setWindowOrder 3 1 2 3"}, {}},
        {"-18 every bit",
         -18,
         "0F 09 42 00 02 41 42 01 01 20 C2 21 42",
         {"updateWindow 3 15 9 6 2 'AB' 1 1 1 2 3 4"},
         {3, 15, 2, 1, 1, 9, 6}},
        {"-18 no bits", -18, "00", {"updateWindow 3 0 0 0 0 - 0 0"}, {3, 0, 0, 0, 0, 0, 0}},
        {"-18 empty title reads no text",
         -18,
         "04 40",
         {"updateWindow 3 4 0 0 0 - 0 0"},
         {3, 4, 0, 0, 0, 0, 0}},
        // A host that claims more title than it sends: the window never reads past the text.
        {"-18 title length cut to the text sent",
         -18,
         "04 4A 00 02 41 42",
         {"updateWindow 3 4 0 0 2 'AB' 0 0"},
         {3, 4, 2, 0, 0, 0, 0}},
        {"-9 attach", -9, "", {"attachSurfaceToWindow 3 6"}, {3, 6}},
        {"-12 window flag", -12, "01", {"setSurfaceWindowFlag 6 1"}, {6, 1}},
        {"5 type 4", 5, "04 0B 00", {"windowMenuCommand 3 4 11 0"}, {3, 4}},
        {"5 type 6 reads nothing", 5, "06", {}, {3, 6}},
        {"5 type 14", 5, "0E", {}, {3, 14}, true},
        {"5 type 7 with range and text",
         5,
         "07 05 00 18 00 01 20 0A 03 01 02 03 00 02 48 69",
         {"windowMenuCommand 3 7 5 0 record 80 24 0 1 32 10 3 'Hi' range 2 5"},
         {3, 7}},
        {"5 type 8 text only for type 0",
         5,
         "08 05 00 10 01 00 20 0A 03 01",
         {"windowMenuCommand 3 8 5 0 record 80 16 1 0 32 10 3 -"},
         {3, 8}},
        {"-28 does nothing", -28, "", {}, {3}},
        {"52 small-update mode", 52, "01 20 40 20 40 07", {}, {3, 0, 0, 0, 0, 7}},
    };
    for (const RequestCase& c : cases) runCase(c);
}

TEST(RequestTable, SurfaceAndPaletteRequests) {
    // Numbers above the one-byte range take two bytes with seven low bits in the second, so depth
    // 80 21 is 33. In the -56 row with 5D the bytes run: cache index 0C, two discards 01 02, width
    // 41, height 01, byte count 41, depth 20 = 32, encoding 03, then the pixel FF. History keeps
    // the counts but neither the pixels nor the discard list. The palette 4 in the -56 calls comes
    // from r0.
    const RequestCase cases[] = {
        {"-54 createSurface", -54, "08 24 4A 20", {"createSurface 8 100 10 32"}, {8, 100, 10, 32}},
        {"-54 depth 33", -54, "08 24 4A 80 21", {"createSurface 8 100 10 33"}, {8, 100, 10, 33}, true},
        {"-54 revision 2 turns 8 into 0",
         -54,
         "08 24 4A 08",
         {"createSurface 8 100 10 0"},
         {8, 100, 10, 0},
         false,
         2},
        {"-54 revision 2 keeps 1",
         -54,
         "08 24 4A 01",
         {"createSurface 8 100 10 1"},
         {8, 100, 10, 1},
         false,
         2},
        {"-54 revision 3 keeps 8",
         -54,
         "08 24 4A 08",
         {"createSurface 8 100 10 8"},
         {8, 100, 10, 8},
         false,
         3},
        {"-56 4 bits, raw",
         -56,
         "09 01 44 02 42 AA BB",
         {"createDefinedSurface 9 4 2 2 4 0 4 pixels 170 187 cache 0 0"},
         {9, 4, 2, 2, 4, 4, 0, 0}},
        {"-56 0x20 from the cache reads no size",
         -56,
         "09 20 0C",
         {"createDefinedSurface 9 0 0 0 1 4 4 pixels - cache 12 0"},
         {9, 0, 0, 0, 1, 4, 12, 0}},
        {"-56 0x40 with discards, depth and encoding read",
         -56,
         "09 5D 0C 02 01 02 41 01 41 20 03 FF",
         {"createDefinedSurface 9 1 1 1 32 3 4 pixels 255 cache 12 2 1 2"},
         {9, 1, 1, 1, 32, 4, 12, 2}},
        {"-56 0x08 is encoding 4",
         -56,
         "09 0A 41 01 41 7F",
         {"createDefinedSurface 9 1 1 1 8 4 4 pixels 127 cache 0 0"},
         {9, 1, 1, 1, 8, 4, 0, 0}},
        {"-56 no bytes for a count of 0",
         -56,
         "09 03 41 01 40",
         {"createDefinedSurface 9 1 1 0 16 0 4 pixels - cache 0 0"},
         {9, 1, 1, 0, 16, 4, 0, 0}},
        {"-48 destroySurface", -48, "08", {"destroySurface 8"}, {8}},
        {"-27 selectPalette", -27, "", {"selectPalette 6 4"}, {6, 4}},
        {"-58 createPalette", -58, "0B", {"createPalette 11"}, {11}},
        {"-58 negative palette is made first", -58, "7F", {"createPalette -1"}, {-1}, true},
        {"-25 two colours", -25, "42 05 07", {"setPaletteEntries 4 0 2 5 7"}, {4, 0, 2}},
        {"-25 count 0 still calls", -25, "40", {"setPaletteEntries 4 0 0"}, {4, 0, 0}},
        {"-26 parameters", -26, "01 02 03", {"setPaletteParameters 4 1 2 3"}, {4, 1, 2, 3}},
        {"-51 deletePalette", -51, "", {"deletePalette 4"}, {4}},
    };
    for (const RequestCase& c : cases) runCase(c);
}

TEST(RequestTable, GraphicsRequests) {
    // Colour entries are indexed from the newest: after 100 and then 7, request 32 picks 7 and 33
    // picks 100. For 9 the first number is a mask of the attributes that follow: 8F 7F is 15 * 128
    // + 127 = 2047, and 90 03 is 2051, where the foreground byte 01 is a cache index that finds
    // the older colour 7. Attributes left out are 0 except the raster mode, which is 2. Requests 9
    // and 10 are reported even with valid values, yet still reach their handlers.
    const RequestCase cases[] = {
        {"-55 createGraphics", -55, "0C", {"createGraphics 12"}, {12}},
        {"-49 deleteGraphics", -49, "0C", {"deleteGraphics 12"}, {12}},
        {"-16 foreground", -16, "80 64", {"setForegroundColor 5 100"}, {5, 100}},
        {"32 newest foreground",
         32,
         "",
         {"setForegroundColor 5 7"},
         {5, 7},
         false,
         11,
         {{-16, "80 64"}, {-16, "07"}}},
        {"33 older foreground",
         33,
         "",
         {"setForegroundColor 5 100"},
         {5, 100},
         false,
         11,
         {{-16, "80 64"}, {-16, "07"}}},
        {"-32 background", -32, "07", {"setBackgroundColor 5 7"}, {5, 7}},
        {"24 newest background", 24, "", {"setBackgroundColor 5 9"}, {5, 9}, false, 11, {{-32, "09"}}},
        {"31 empty background entry", 31, "", {"setBackgroundColor 5 0"}, {5, 0}},
        {"-31 background mode", -31, "01", {"setBackgroundMode 5 1"}, {5, 1}},
        {"-31 mode 3", -31, "03", {"setBackgroundMode 5 3"}, {5, 3}, true},
        {"-13 raster mode", -13, "0D", {"setRasterMode 5 13"}, {5, 13}},
        {"-13 mode 17", -13, "11", {"setRasterMode 5 17"}, {5, 17}, true},
        {"-15 pattern", -15, "06", {"setPattern 5 6"}, {5, 6}},
        {"-14 pattern origin", -14, "25 54", {"setPatternOrg 5 10 20"}, {5, 10, 20}},
        {"9 every attribute in order",
         9,
         "8F 7F 0A 0B 01 06 25 54 0D 01 02 03 02 05 06 7F",
         {"ChangeGraphics 5 2047 10 11 1 6 10 20 13 1 2 3 2 5 6 -1"},
         {},
         true},
        {"9 defaults", 9, "00", {"ChangeGraphics 5 0 0 0 0 0 0 0 2 0 0 0 0 0"}, {}, true},
        {"9 foreground from the cache",
         9,
         "90 03 01 09",
         {"ChangeGraphics 5 2051 7 9 0 0 0 0 2 0 0 0 0 0"},
         {},
         true,
         11,
         {{-16, "07"}, {-16, "80 64"}}},
        {"10 clip region", 10, "01 20 C2 21 42", {"SetClipRegion 5 1 1 2 3 4"}, {}, true},
    };
    for (const RequestCase& c : cases) runCase(c);
}

TEST(RequestTable, DrawingRequests) {
    // Runs and rectangles carry differences: -42 adds 4A = 10 to x, so 10 20 ends at 20 20. In -45
    // the first glyph or position is biased and the next is added to it: 01 01 gives 65 66, and 4A
    // 0A gives 10 20. In -46 with 10, the second position and size are offsets too: 01 02 on 10 11
    // gives 11 13. For -17, width 9 needs two bytes a row, each padded to four, so the record
    // takes 24 + 2 * 4 = 32 bytes, the declared 60. History lists r2 before r1, the handler lines
    // r1 first.
    const RequestCase cases[] = {
        {"-42 horizontal run", -42, "25 54 4A", {"fillRectangle 5 6 10 20 20 20"}, {6, 5, 10, 20, 20}},
        {"-39 vertical run", -39, "25 54 4A", {"fillRectangle 5 6 10 20 10 30"}, {6, 5, 10, 20, 30}},
        {"-41 rectangle", -41, "25 54 2A 54", {"fillRectangle 5 6 10 20 30 40"}, {6, 5, 10, 20, 30, 40}},
        {"-41 passes a negative r1 on",
         -41,
         "25 54 2A 54",
         {"fillRectangle -1 6 10 20 30 40"},
         {6, -1, 10, 20, 30, 40},
         false,
         11,
         {{-23, "7F"}}},
        {"-40 rectangles",
         -40,
         "42 25 54 2A 54 20 C2 21 42",
         {"fillRectangles 5 6 2 10 20 30 40 1 2 3 4"},
         {6, 5, 2}},
        {"11 line", 11, "20 C2 21 C4", {"DrawLine 5 6 1 2 3 4"}, {}, true},
        {"12 polyline", 12, "02 20 C2 21 C4", {"DrawPolyline 5 6 2 1 2 3 4"}, {}, true},
        {"13 segments", 13, "02 20 C2 21 C4", {"DrawSegments 5 6 2 1 2 3 4"}, {}, true},
        {"14 arcs", 14, "01 20 C2 21 42 0A 14", {"DrawArcs 5 6 1 1 2 3 4 10 20"}, {}, true},
        {"15 rectangle", 15, "20 C2 21 42", {"DrawRectangle 5 6 1 2 3 4"}, {6, 5, 1, 2, 3, 4}},
        {"16 rectangles", 16, "01 20 C2 21 42", {"DrawRectangles 5 6 1 1 2 3 4"}, {}, true},
        {"17 push pixels", 17, "01 20 C2 21 42", {"PushPixels 5 6 1 1 2 3 4"}, {}, true},
        {"-45 0x10 0x20: both counts are the glyph count",
         -45,
         "31 42 01 01 4A 0A 45 00 20 C2 21 42",
         {"drawText 5 6 2 65 66 x 2 10 20 y 2 5 5 rect 1 2 3 4 clip 0"},
         {6, 5, 2, 2, 2, 1, 2, 3, 4, 0}},
        {"-45 0x4 0x8: one position each, one clip",
         -45,
         "0E 41 06 43 44 20 C2 21 42 20 C2 21 42",
         {"drawText 5 6 1 70 x 1 3 y 1 4 rect 1 2 3 4 clip 1 1 2 3 4"},
         {6, 5, 1, 1, 1, 1, 2, 3, 4, 1}},
        {"-45 counts read",
         -45,
         "00 40 41 43 40 20 C2 21 42 40",
         {"drawText 5 6 0 x 1 3 y 0 rect 1 2 3 4 clip 0"},
         {6, 5, 0, 1, 0, 1, 2, 3, 4, 0}},
        {"-46 0x10: copy raster operation",
         -46,
         "10 20 C2 0A 0B 20 C2 01 02 06 00 40 05",
         {"drawSurface 5 6 1 2 10 11 2 4 11 13 6 0 5 13369376"},
         {6, 5, 1, 2, 10, 11, 2, 4, 11, 13, 6, 0, 5, 13369376}},
        {"-46 0x80 colour 0, 0x20 all-ones",
         -46,
         "AF 0A 0B 06 7F",
         {"drawSurface 5 6 0 0 10 11 0 0 10 11 5 0 0 4294967295"},
         {6, 5, 0, 0, 10, 11, 0, 0, 10, 11, 5, 0, 0, -1}},
        {"-46 0x40 white, clips and raster read",
         -46,
         "47 0A 0B 06 00 41 20 C2 21 42 03",
         {"drawSurface 5 6 0 0 10 11 0 0 10 11 6 1 1 2 3 4 16777215 3"},
         {6, 5, 0, 0, 10, 11, 0, 0, 10, 11, 6, 1, 16777215, 3}},
        {"-17 width 9 rows in 4-byte slots",
         -17,
         "41 60 47 49 42 01 05 06 AB CD EF 01",
         {"loadGlyphs 1 32 7 0 0 0 9 0 0 0 2 0 0 0 3 0 0 0 5 0 0 0 6 0 0 0 171 205 0 0 239 1 0 0"},
         {1, 32}},
        {"-17 height 0 reads no rows",
         -17,
         "41 58 47 49 40 01 05 06",
         {"loadGlyphs 1 24 7 0 0 0 9 0 0 0 0 0 0 0 1 0 0 0 5 0 0 0 6 0 0 0"},
         {1, 24}},
    };
    for (const RequestCase& c : cases) runCase(c);
}

TEST(RequestTable, CaretCursorAndOtherRequests) {
    // Unlike a rectangle's, the second point of -30 is absolute: 21 C4 gives 3 4 as it stands.
    // Sizes in request 8 use the two-byte form: 86 20 is 6 * 128 + 32 = 800 and 84 58 is 600. List
    // requests start with a count, so 53 reads 02, two items and then the value 9, and records
    // just the count and the value. Several rows expect no handler call, which leaves the history
    // and the anomaly check to show what was read.
    const RequestCase cases[] = {
        {"-59 createCaret", -59, "41 25 54", {"createCaret 1 10 20"}, {1, 10, 20}},
        {"-52 destroyCaret", -52, "41", {"destroyCaret 1"}, {1}},
        {"-30 updateCaret",
         -30,
         "41 20 C2 21 C4 07 25 54",
         {"updateCaret 1 1 2 3 4 7 10 20"},
         {1, 1, 2, 3, 4, 7, 10, 20}},
        {"-29 does nothing", -29, "41 01", {}, {1, 1}},
        {"-29 biased -64 is 0", -29, "40 00", {}, {0, 0}},
        {"-57 colour surface is mask + d",
         -57,
         "42 06 01 25 54 0E",
         {"createCursor 2 6 7 10 20 14"},
         {2, 10, 20, 6, 7, 14}},
        {"-57 type 17",
         -57,
         "42 06 01 25 54 11",
         {"createCursor 2 6 7 10 20 17"},
         {2, 10, 20, 6, 7, 17},
         true},
        {"-50 destroyCursor", -50, "42", {"destroyCursor 2"}, {2}},
        {"-20 setCursor", -20, "42", {"setCursor 2"}, {2}},
        {"-3 absolute from revision 5", -3, "01", {"showCursor 1 1"}, {1}, false, 5},
        {"-3 relative at revision 4", -3, "01", {"showCursor 1 0"}, {1}, false, 4},
        {"-19 cursor position", -19, "42 25 54", {"setCursorPosition 2 10 20"}, {2, 10, 20}},
        {"-61 with a region", -61, "01 01 02 03 04", {"ignoreCursorRequest 1 2 3 4"}, {}},
        {"-61 without", -61, "00", {"ignoreCursorRequest -"}, {}},
        {"-35 beep", -35, "", {"beep"}, {}},
        {"-21 register", -21, "09", {}, {9}},
        {"-24 negative register", -24, "7F", {}, {-1}, true},
        {"-10 flag", -10, "01", {}, {1}},
        {"43 six values", 43, "01 02 03 04 05 06", {}, {}, false, 8},
        {"43 eight values from revision 9", 43, "01 02 03 04 05 06 07 08", {}, {}, false, 9},
        {"23 list", 23, "02 01 02", {}, {}},
        {"53 list and value", 53, "02 01 02 09", {}, {2, 9}},
        {"8 remote desktop size",
         8,
         "01 00 00 86 20 84 58 00 00 00 00 00",
         {"backingStore.create 800 600 5 1"},
         {1}},
        {"-8 anomaly", -8, "", {}, {}, true},
        {"3 anomaly", 3, "", {}, {}, true},
        {"21 anomaly", 21, "", {}, {}, true},
    };
    for (const RequestCase& c : cases) runCase(c);
}

// A create request leaves its object's id in the register for its kind, so later requests can
// refer to it without carrying it: palette in r0, graphics in r1, surface in r2, window in r3.
TEST(RequestTable, RegistersFollowTheCreateRequests) {
    DisplayPeers peers;
    peers.initialise();
    peers.send(-53, hexBytes("0A 00 00 00"));
    peers.send(-54, hexBytes("08 24 4A 20"));
    peers.send(-58, hexBytes("0B"));
    peers.send(-55, hexBytes("0C"));
    // Held by reference, so the check after -56 sees the updated register without fetching it
    // again.
    const DisplayRegisters& r = peers.client()->getSessionState()->registers();
    EXPECT_EQ(r.r0, 11);
    EXPECT_EQ(r.r1, 12);
    EXPECT_EQ(r.r2, 8);
    EXPECT_EQ(r.r3, 10);
    // A surface defined from the cache (flag 0x20, entry 1) carries no size, yet it updates r2
    // like a plain -54 does.
    peers.send(-56, hexBytes("0D 20 01"));
    EXPECT_EQ(r.r2, 13);
}

// The bytes E0 E0 take both points of a pair from the histories, so the same request gives a
// different result depending on what came before it.
TEST(RequestTable, ResetEmptiesThePointHistories) {
    DisplayPeers peers;
    peers.initialise();
    peers.send(-21, hexBytes("03"));
    peers.send(-7, hexBytes("25 54 2A 54"));
    // The first E0 finds (10, 20) and the second the offset (20, 20), so the result equals that of
    // the full request before it.
    peers.send(-7, hexBytes("E0 E0"));
    EXPECT_EQ(peers.calls().back(), "moveWindow 3 10 20 30 40");
    // Request 22 clears the histories, after which the same two bytes yield (0, 0) twice. r3 keeps
    // its value 3, as the handler line shows.
    peers.send(22, hexBytes(""));
    peers.send(-7, hexBytes("E0 E0"));
    EXPECT_EQ(peers.calls().back(), "moveWindow 3 0 0 0 0");
}

TEST(RequestTable, LimitBreakingRequestsAreReadWholeAndDropped) {
    // The arguments are complete but hold a value out of bounds. The client has to consume them to
    // the end before giving up, otherwise the leftover bytes would be taken for the next request
    // id. The first row for request 8 differs from the accepted one above just in its last byte,
    // entry 1 instead of 0.
    const Step cases[] = {
        {9, "90 01 08"},                               // colour cache index 8
        {8, "01 00 00 86 20 84 58 00 00 00 00 01"},    // entry 1 of 1
        {8, "01 00 00 00 84 58 00 00 00 00 00"},       // width 0
        {-17, "41 48 47 49 42 01 05 06 AB CD EF 01"},  // records beyond 8 bytes
        {44, "01 00 00 00 00 00 02 03 AA BB CC"},      // a chunk of 3 where 2 are expected
    };
    for (const Step& c : cases) {
        SCOPED_TRACE(c.args);
        DisplayPeers peers;
        peers.initialise();
        peers.clearCalls();
        testing::internal::CaptureStdout();
        peers.send(c.id, hexBytes(c.args));
        peers.send(-35, hexBytes(""));  // the channel still reads requests from their start
        // Exactly one line is expected: the bad request throws once, and the -35 after it must
        // not.
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "Caught exception in DisplayClient::processRequest\n");
        // The dropped request must leave no handler call behind, not even a partial one.
        EXPECT_EQ(peers.calls(), std::vector<std::string>{"beep"});
        EXPECT_EQ(peers.failures(), 0);
    }
}

TEST(RequestTable, CountsBeyondTheLimitsFailWithoutAllocating) {
    using zvtest::DisplayWire;
    // These counts lie beyond the client's limits, and several do so by just one: (64 << 20) + 1
    // is 67108865 bytes and (1 << 20) + 1 is 1048577 elements. A negative count is out of range as
    // well, since -1 taken unsigned is 4294967295. No elements follow the count.
    struct Big {
        const char* name;
        CS_RequestId id;
        DisplayWire args;
    } cases[] = {
        {"-33 windows", -33, DisplayWire().i(0x7FFFFFFF)},
        {"12 points, -1 taken unsigned", 12, DisplayWire().i(-1)},
        {"-25 colours", -25, DisplayWire().biased(0x7FFFFFFF)},
        {"-17 byte count", -17, DisplayWire().biased(1).biased((64 << 20) + 1)},
        {"-56 pixel bytes", -56, DisplayWire().i(9).byte(1).biased(1).i(1).biased((64 << 20) + 1)},
        {"44 expected probe bytes", 44, DisplayWire().i(1).i(0).i(0).i(0).i(0).i(0).i((64 << 20) + 1)},
        {"-40 rectangles", -40, DisplayWire().biased((1 << 20) + 1)},
        {"8 entries", 8, DisplayWire().i((1 << 20) + 1)},
        {"53 list", 53, DisplayWire().i(-5)},
    };
    for (const Big& c : cases) {
        SCOPED_TRACE(c.name);
        DisplayPeers peers;
        peers.initialise();
        // A client that accepted such a count would wait for data that is not coming. The short
        // timeout makes that show up as a failed check instead of a long wait.
        peers.pair().client().setReadTimeout(50);
        peers.clearCalls();
        testing::internal::CaptureStdout();
        peers.send(c.id, c.args);
        peers.send(-35, hexBytes(""));  // read from its start: nothing was read past the count
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "Caught exception in DisplayClient::processRequest\n");
        // Had the client tried to read elements, it would have swallowed the bytes of the -35 and
        // no beep would be recorded.
        EXPECT_EQ(peers.calls(), std::vector<std::string>{"beep"});
    }
}

// There is no initialise call here, so the client has no session state and nothing to apply a
// request to. It still has to parse the arguments to find where the next request starts.
TEST(RequestTable, RequestsBeforeInitialisationAreReadAndDropped) {
    DisplayPeers peers;
    testing::internal::CaptureStdout();
    peers.send(-41, hexBytes("25 54 2A 54"));
    peers.send(-53, hexBytes("0A 00 00 00"));
    peers.send(-18, hexBytes("06 42 00 02 41 42 01"));
    peers.send(-7, hexBytes("70 01 02 E0"));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(peers.calls().empty());
    EXPECT_EQ(peers.failures(), 0);
    EXPECT_EQ(peers.client()->getSessionState(), nullptr);
    // The ones with replies are still answered.
    std::vector<uint8_t> expected = peers.header(CS_REQ_REPLY);
    // The answer to -38 in this state is the reply header followed by a single zero byte.
    // Receiving exactly that also shows that the four requests before it were consumed correctly.
    expected.push_back(0x00);
    EXPECT_EQ(zvtest::toHex(peers.send(-38, hexBytes(""))), zvtest::toHex(expected));
}

TEST(RequestTable, InitialisationReadsWhatTheRevisionCarries) {
    // expectedSet is the keyboard mode handed on by the client, where -1000 stands for none having
    // been set. expectedP0 is throttle parameter 0, which stays at 1000 if the revision carries no
    // throttle values.
    struct InitCase {
        int16_t revision;
        int32_t keyboardMode;
        int32_t storedMode;
        int32_t expectedSet;
        int32_t expectedP0;
    } cases[] = {
        {5, 3, 0, -1000, 1000},     // no throttle values, no keyboard mode
        {6, 3, 0, -1000, 777},      // throttle values
        {7, 3, 0, -1000, 777},      // and a second dropped int
        {10, 3, 0, 3, 777},         // and the keyboard mode
        {10, -1, 0, -1000, 777},    // -1 keeps the mode
        {10, 3, 0x10, -1000, 777},  // a mode from the command line stays
    };
    for (const InitCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "revision " << c.revision << " mode " << c.keyboardMode);
        DisplayPeers peers(c.revision);
        // Has to be in place before initialise, because a stored mode other than 0 keeps the
        // host's mode from being applied, as the last row shows.
        peers.env().session().keyboardMode = c.storedMode;
        zvtest::DisplayInit init;
        // Given in wire order, which differs from the parameter numbering: parameter 0 is the
        // third value, hence the expected 777.
        init.throttle = {20, 100, 777, 15000, 5000, 50, 50, 256, 512, 1024, 10, 50};
        init.keyboardMode = c.keyboardMode;
        peers.initialise(init);
        peers.send(-35, hexBytes(""));  // read from its start: the -11 was read whole
        EXPECT_EQ(peers.calls().back(), "beep");
        EXPECT_EQ(peers.env().session().keyboardModeSet.load(), c.expectedSet);
        EXPECT_EQ(peers.client()->getUpdateThrottle().parameter(0), c.expectedP0);
        EXPECT_EQ(currentSessionId.load(), 5);
        const auto history = peers.client()->getRequestHistory();
        // The history has its full depth of ten entries from the start, although just two requests
        // were sent. The assertion guards the indexing below.
        ASSERT_EQ(history.size(), 10u);
        EXPECT_EQ(history[0].requestId, -35);
        EXPECT_EQ(history[1].requestId, -11);
        // Of all that -11 carries, the history keeps the session id alone.
        EXPECT_EQ(history[1].valueCount, 1);
        EXPECT_EQ(history[1].values[0], 5);
    }
}

TEST(RequestTable, HistoryDepthComesFromTheSessionAndIsClamped) {
    // Pairs of configured size and resulting depth: negative sizes become 0 and large ones stop at
    // 1024.
    const int32_t depths[][2] = {{0, 0}, {-5, 0}, {3, 3}, {5000, 1024}};
    for (const auto& d : depths) {
        DisplayPeers peers;
        peers.env().session().dcptSize = d[0];
        peers.initialise();
        EXPECT_EQ(peers.client()->getHistoryDepth(), d[1]) << d[0];
    }
}

// Anomaly reports depend on the history: with depth 0, requests that would otherwise be reported,
// such as -8, a negative register or 11, leave no trace in the log.
TEST(RequestTable, WithoutHistoryNoAnomalyIsEverReported) {
    DisplayPeers peers;
    peers.env().session().dcptSize = 0;
    peers.initialise();
    for (CS_RequestId id : {-8, 3, 18, 19, 20, 21}) peers.send(id, hexBytes(""));
    peers.send(-21, hexBytes("7F"));
    peers.send(-63, hexBytes(""));
    peers.send(11, hexBytes("20 C2 21 C4"));
    EXPECT_FALSE(peers.scope().logContains(L"Anomaly"));
    EXPECT_TRUE(peers.client()->getRequestHistory().empty());
}

// Four requests fill the ring of depth 4 exactly: -11 from initialise, then -21, -6 and 11. The
// anomaly in 11 writes the dump at once, so request 3 is not part of it.
TEST(RequestTable, FirstAnomalyLogsOnceAndDumpsTheRingNewestFirst) {
    DisplayPeers peers;
    peers.env().session().dcptSize = 4;
    peers.initialise();
    peers.send(-21, hexBytes("03"));
    peers.send(-6, hexBytes("01 02"));
    peers.scope().clearLog();
    peers.send(11, hexBytes("20 C2 21 C4"));
    peers.send(3, hexBytes(""));
    const std::wstring log = peers.scope().log();
    EXPECT_NE(log.find(L"Display Component Protocol Anomaly Detected. requestId 11\n"), std::wstring::npos)
        << log;
    EXPECT_EQ(log.find(L"requestId 3"), std::wstring::npos) << "later anomalies are silent";
    const std::wstring dump[] = {
        L"    Request Stack 0 : Request 11 - Data\n",
        L"    Request Stack 1 : Request -6 - Data 3 1 2\n",
        L"    Request Stack 2 : Request -21 - Data 3\n",
        L"    Request Stack 3 : Request -11 - Data 5\n",
    };
    // Searching on from the previous match makes the loop check the order as well as the presence
    // of the lines. A missing line leaves the position alone, so the later ones are still looked
    // for.
    size_t at = 0;
    for (const std::wstring& line : dump) {
        const size_t found = log.find(line, at);
        EXPECT_NE(found, std::wstring::npos) << std::string(line.begin(), line.end());
        if (found != std::wstring::npos) at = found;
    }
}

// Ids outside the table and unused ones within it are treated alike: a stdout line each time, but
// a log entry and dump for the first alone.
TEST(RequestTable, InvalidIdsWriteTheirLineEachTimeAndLogTheFirst) {
    DisplayPeers peers;
    peers.initialise();
    peers.scope().clearLog();
    testing::internal::CaptureStdout();
    for (CS_RequestId id : {-64, 54, 0, 6, 42, -44, -60, 50}) peers.send(id, hexBytes(""));
    peers.send(-35, hexBytes(""));
    std::string expected;
    // One line for each of the eight ids sent above; a change to that list needs the same change
    // here.
    for (int i = 0; i < 8; ++i) expected += "Invalid requestID passed to DisplayClient::processRequest\n";
    EXPECT_EQ(testing::internal::GetCapturedStdout(), expected);
    const std::wstring log = peers.scope().log();
    EXPECT_NE(log.find(L"Invalid requestID passed to DisplayClient::processRequest -64\n"),
              std::wstring::npos);
    EXPECT_EQ(log.find(L"processRequest 54"), std::wstring::npos);
    // The invalid id gets a history entry of its own, without values, so the dump starts with it.
    EXPECT_NE(log.find(L"    Request Stack 0 : Request -64 - Data\n"), std::wstring::npos);
    // An invalid id consumes no arguments, so the following request is still read from its start.
    EXPECT_EQ(peers.calls().back(), "beep");
}

TEST(RequestTable, DispatchModesOfTheClientsOwnIds) {
    DisplayPeers peers;
    for (CS_RequestId id : {-33, -1, 0, 1, 2, 4, 40, 41})
        EXPECT_EQ(peers.client()->getDispatchMode(id), 4) << id;
    for (CS_RequestId id : {-34, 6, 7}) EXPECT_EQ(peers.client()->getDispatchMode(id), 8) << id;
    EXPECT_EQ(peers.client()->getDispatchMode(-41), 2);
    EXPECT_EQ(peers.client()->getDispatchMode(CS_REQ_REPLY), 3);
}

// Events 1 and 2 are both accepted and 3 is refused, but the three together cause a single
// resetAll.
TEST(RequestTable, ProcessEventResetsTheTables) {
    DisplayPeers peers;
    peers.initialise();
    peers.clearCalls();
    EXPECT_TRUE(peers.client()->onProcessEvent(1));
    EXPECT_TRUE(peers.client()->onProcessEvent(2));
    EXPECT_FALSE(peers.client()->onProcessEvent(3));
    EXPECT_EQ(peers.calls(), std::vector<std::string>{"resetAll"});
}

}  // namespace
