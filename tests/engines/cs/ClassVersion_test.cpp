/*
 * Checks version values, the map from class names to versions, and the compatibility test built on
 * both. Values are written to the client end of an in-memory channel pair, flushed, compared as
 * hex in toHost() and then read back from the host end. Failures are compared by number:
 * failureId() runs a call and gives the id of what it threw, or 0 if it threw nothing. The last
 * test puts the parts together, with a peer's map on the root and class objects in the server.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "CS_Channel.h"
#include "CS_Class.h"
#include "CS_ClassVersionMap.h"
#include "CS_Exception.h"
#include "CS_Version.h"
#include "FailureId.h"
#include "FrameworkTestScope.h"
#include "Logger.h"
#include "MemoryChannelPair.h"
#include "TestComponent.h"
#include "TestHostTree.h"
#include "WideFormat.h"

using zvtest::failureId;
using zvtest::FrameworkTestScope;
using zvtest::MemoryChannelPair;
using zvtest::TestComponent;
using zvtest::toHex;

namespace {

// Lets an expected byte string contain a readable name in the same hex form that toHex() gives for
// the channel's bytes.
std::string hexOf(const char* ascii) {
    std::vector<uint8_t> bytes(ascii, ascii + std::char_traits<char>::length(ascii));
    return toHex(bytes);
}

// CS_Version takes 16-bit parts; the casts let the tests write plain ints, negative ones included.
CS_Version v(int a, int b, int c, int d) {
    return CS_Version(static_cast<int16_t>(a), static_cast<int16_t>(b), static_cast<int16_t>(c),
                      static_cast<int16_t>(d));
}

std::string text(const CS_Version& x) {
    return std::to_string(x.getMajor()) + "." + std::to_string(x.getMinor()) + "." +
           std::to_string(x.getRevision()) + "." + std::to_string(x.getBuild());
}

// name=version pairs in the map's order.
std::string text(const CS_ClassVersionMap& map, const std::vector<const wchar_t*>& names) {
    // The output follows the order of names. A name the map lacks is skipped, so a test lists a
    // name to show that it is gone; an entry that is not listed stays unseen.
    std::string out;
    for (const wchar_t* name : names) {
        CS_Version found;
        if (!map.get(name, found)) continue;
        if (!out.empty()) out += " ";
        // Narrowing each character is enough for the ASCII names used here.
        for (const wchar_t* p = name; *p != 0; ++p) out += static_cast<char>(*p);
        out += "=" + text(found);
    }
    return out;
}

class ClassVersionTest : public ::testing::Test {
protected:
    FrameworkTestScope scope;
    MemoryChannelPair pair;
};

// A class object whose version the test chooses, so that compatibility can be tried against any
// peer version.
class FixedClass : public CS_Class {
public:
    explicit FixedClass(const CS_Version& version) : CS_Class(version) {}
    CS_ComponentNode* newInstance() override { return new TestComponent(); }
    bool release(CS_ComponentNode* component) override {
        delete component;
        return component != nullptr;
    }
};

TEST_F(ClassVersionTest, CompatibilityComparesMajorAndMinorOnly) {
    FixedClass monitorClass(v(4, 0, 2, 0));
    struct Case {
        CS_Version peer;
        bool compatible;
    } cases[] = {
        {v(4, 0, 9, 1), true}, {v(4, 0, 0, 0), true}, {v(4, 1, 2, 0), false}, {v(5, 0, 2, 0), false}};
    for (const auto& c : cases) EXPECT_EQ(monitorClass.isCompatible(c.peer), c.compatible) << text(c.peer);
    EXPECT_EQ(monitorClass.getDispatchMode(), 2);
    EXPECT_EQ(text(FixedClass(CS_Version()).getVersion()), "0.0.0.0");
}

TEST_F(ClassVersionTest, VersionsCompareLexicographicallyAndSigned) {
    // The parts compare as numbers, so revision 2 is below 10; compared as text it would be above.
    EXPECT_LT(v(4, 0, 2, 0), v(4, 0, 10, 0));
    EXPECT_LT(v(4, 0, 2, -1), v(4, 0, 2, 0));
    EXPECT_LT(v(3, 9, 9, 9), v(4, 0, 0, 0));
    EXPECT_LE(v(4, 0, 2, 0), v(4, 0, 2, 0));
    EXPECT_EQ(v(4, 0, 2, 0), v(4, 0, 2, 0));
    EXPECT_NE(v(4, 0, 2, 0), v(4, 0, 2, 1));
    EXPECT_GT(v(4, 1, 0, 0), v(4, 0, 99, 99));
    // The first part that differs decides: -1 is above -2, and the 5s after it no longer count.
    EXPECT_GE(v(-1, 0, 0, 0), v(-2, 5, 5, 5));
}

TEST_F(ClassVersionTest, AVersionTravelsAsFourBigEndianShorts) {
    v(4, 0, 11, -2).write(&pair.client());
    v(1, 2, 3, 4).write(nullptr);  // writes nothing
    pair.client().flush();
    // 11 becomes 00 0B and -2 becomes FF FE in two's complement. peek() leaves the bytes in place,
    // so the host end can still read them below.
    EXPECT_EQ(toHex(pair.toHost().peek()), "00 04 00 00 00 0B FF FE");
    CS_Version read;
    read.read(&pair.host());
    EXPECT_EQ(text(read), "4.0.11.-2");
}

TEST_F(ClassVersionTest, AMapTravelsByteForByte) {
    CS_ClassVersionMap map;
    ASSERT_TRUE(map.set(L"Veltrane::TQP::DisplayClient", v(4, 0, 11, 0)));
    map.write(&pair.client());
    pair.client().flush();
    // A count of 01, then the name with a two-byte length, 00 1C = 28 characters, then the version
    // as four shorts.
    EXPECT_EQ(toHex(pair.toHost().peek()),
              "01 00 1C " + hexOf("Veltrane::TQP::DisplayClient") + " 00 04 00 00 00 0B 00 00");

    CS_ClassVersionMap read;
    read.set(L"Stale", v(1, 0, 0, 0));  // replaced by what is read
    read.read(&pair.host());
    EXPECT_EQ(read.size(), 1u);
    EXPECT_EQ(text(read, {L"Stale", L"Veltrane::TQP::DisplayClient"}),
              "Veltrane::TQP::DisplayClient=4.0.11.0");
}

// Each input is read into a map that already holds an entry. The expected size is 0 after each
// failure, so neither the old entry nor a partly read set survives: "count_beyond_data" has one
// whole entry but promises five. In "bad_identifier", C3 opens a two-byte UTF-8 sequence that 28
// can't continue.
TEST_F(ClassVersionTest, ReadingCounts) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        int id;
        size_t size;
    } cases[] = {
        {"empty", {0x00}, 0, 0},
        {"negative", {0x7F}, 11053, 0},
        {"two",
         {0x02, 0x00, 0x01, 'A', 0, 4, 0, 0, 0, 1, 0, 0, 0x00, 0x01, 'B', 0, 4, 0, 0, 0, 2, 0, 0},
         0,
         2},
        {"count_beyond_data", {0x05, 0x00, 0x01, 'A', 0, 4, 0, 0, 0, 1, 0, 0}, 11018, 0},
        {"bad_identifier", {0x01, 0x00, 0x02, 0xC3, 0x28}, 11224, 0},
    };
    for (const auto& c : cases) {
        MemoryChannelPair fresh;
        fresh.toHost().write(c.bytes);
        // Closing marks the end of the data, so a read past the last byte fails with an error and
        // does not wait for more.
        fresh.toHost().close();
        CS_ClassVersionMap map;
        map.set(L"Old", v(1, 1, 1, 1));
        EXPECT_EQ(failureId([&] { map.read(&fresh.host()); }), c.id) << c.name;
        EXPECT_EQ(map.size(), c.size) << c.name;
    }
    CS_ClassVersionMap map;
    // Unlike CS_Version::write(), which ignores a null channel, the map throws for one.
    EXPECT_EQ(failureId([&] { map.read(nullptr); }), 3015);
    EXPECT_EQ(failureId([&] { map.write(nullptr); }), 3015);
}

TEST_F(ClassVersionTest, MergeKeepsTheSmallerRevision) {
    struct Case {
        const char* name;
        std::vector<std::pair<const wchar_t*, CS_Version>> mine, theirs;
        const char* merged;
    } cases[] = {
        {"smaller_revision_wins",
         {{L"A", v(4, 0, 5, 3)}},
         {{L"A", v(4, 1, 2, 7)}, {L"B", v(4, 0, 1, 0)}},
         "A=4.0.2.3 B=4.0.1.0"},
        {"larger_revision_loses", {{L"A", v(4, 0, 1, 0)}}, {{L"A", v(4, 0, 6, 0)}}, "A=4.0.1.0"},
        {"only_mine_stays", {{L"A", v(4, 0, 1, 0)}, {L"C", v(1, 0, 0, 0)}}, {}, "A=4.0.1.0 C=1.0.0.0"},
        {"into_empty", {}, {{L"B", v(2, 0, 3, 0)}}, "B=2.0.3.0"},
    };
    for (const auto& c : cases) {
        CS_ClassVersionMap mine, theirs;
        for (const auto& e : c.mine) mine.set(e.first, e.second);
        for (const auto& e : c.theirs) theirs.set(e.first, e.second);
        mine.merge(theirs);
        EXPECT_EQ(text(mine, {L"A", L"B", L"C"}), c.merged) << c.name;
        // Merging a map into itself changes it while it is also the source, so this guards the
        // loop as well as the result.
        mine.merge(mine);  // with itself: nothing changes
        EXPECT_EQ(text(mine, {L"A", L"B", L"C"}), c.merged) << c.name;
    }
}

TEST_F(ClassVersionTest, CopiesAreIndependent) {
    CS_ClassVersionMap original;
    original.set(L"A", v(1, 2, 3, 4));
    CS_ClassVersionMap copy(original);
    CS_ClassVersionMap assigned;
    assigned.set(L"Z", v(9, 9, 9, 9));
    assigned = original;
    // Changed after both copies were made; a copy that shared its entries would now show 5.5.5.5.
    original.set(L"A", v(5, 5, 5, 5));
    EXPECT_EQ(text(copy, {L"A", L"Z"}), "A=1.2.3.4");
    EXPECT_EQ(text(assigned, {L"A", L"Z"}), "A=1.2.3.4");
    CS_Version removed;
    // remove() hands the removed version back through its second argument. A second removal, or a
    // null name in set(), is answered with false and no exception.
    EXPECT_TRUE(original.remove(L"A", removed));
    EXPECT_EQ(text(removed), "5.5.5.5");
    EXPECT_FALSE(original.remove(L"A", removed));
    EXPECT_FALSE(original.set(nullptr, removed));
    EXPECT_TRUE(copy.clear());
    EXPECT_EQ(copy.size(), 0u);
}

// Keeps what a map's dump logs.
class LineLogger : public veltrane::Logger {
public:
    void recordMessage(int severity, uint32_t, const wchar_t* format, veltrane::FormatArgs args) override {
        EXPECT_EQ(severity, kDebug);
        // Stores the finished text and not the format, so the test compares what a reader of the
        // log would see.
        lines.push_back(veltrane::WideFormat::format(format, args));
    }
    std::vector<std::wstring> lines;
};

TEST_F(ClassVersionTest, DumpListsEveryEntry) {
    CS_ClassVersionMap map;
    // Set in the reverse of the expected order: the dump lists by name, so "ComponentServer" comes
    // before "TQP".
    map.set(L"Veltrane::TQP::Server", v(4, 0, 3, 0));
    map.set(L"Veltrane::ComponentServer::CS_Component", v(4, 0, 4, 0));
    CS_RCPtr<LineLogger*> logger(new LineLogger());
    map.dump(logger.get());
    EXPECT_EQ(logger->lines, (std::vector<std::wstring>{
                                 L"ClassVersionMap:",
                                 L"    className: Veltrane::ComponentServer::CS_Component, version: 4.0.4.0",
                                 L"    className: Veltrane::TQP::Server, version: 4.0.3.0",
                             }));
    EXPECT_EQ(failureId([&] { map.dump(nullptr); }), 3015);
}

TEST_F(ClassVersionTest, CheckCompatibilityAsksThePeerAndTheServer) {
    FixedClass display(v(4, 0, 2, 0));
    scope.server().registerClass(L"Test::Display", &display);
    CS_ClassVersionMap peer;
    peer.set(L"Test::Display", v(4, 0, 7, 0));
    peer.set(L"Test::Old", v(3, 0, 0, 0));
    peer.set(L"Test::Unregistered", v(4, 0, 0, 0));
    // The peer's versions sit on the root, while the checks below pass a child, so the lookup has
    // to find its way from the component up to the root.
    pair.clientRoot()->setClassVersions(peer);
    CS_RCPtr<TestComponent*> child = pair.clientRoot()->addChild(2);

    EXPECT_TRUE(CS_Class::checkCompatibility(L"Test::Display", child.get()));
    // This name is in neither place and gives 11043, the error for the peer's map, so that map is
    // asked before the server. A name the peer lists but the server lacks gives 11042.
    EXPECT_EQ(failureId([&] { CS_Class::checkCompatibility(L"Test::Missing", child.get()); }), 11043);
    EXPECT_EQ(failureId([&] { CS_Class::checkCompatibility(L"Test::Unregistered", child.get()); }), 11042);
    EXPECT_EQ(failureId([&] { CS_Class::checkCompatibility(nullptr, child.get()); }), 3015);
    EXPECT_EQ(failureId([&] { CS_Class::checkCompatibility(L"Test::Display", nullptr); }), 3015);
    FixedClass oldClass(v(4, 0, 0, 0));
    scope.server().registerClass(L"Test::Old", &oldClass);
    EXPECT_FALSE(CS_Class::checkCompatibility(L"Test::Old", child.get()));
}

}  // namespace
