/*
 * Pins how a front-to-back list of window ids reacts to reordering, and which windows hear of a
 * changed screen rectangle. The table-driven half appends ids, runs one operation and compares the
 * whole list, so an operation that disturbs other ids fails too. The fixture half gives the list a
 * lookup from id to window and reads what the windows recorded. The first id is the front window,
 * which hears of a rectangle before those behind it.
 */
#include "ZManagerRIP.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "PlacedTestWindow.h"

namespace {

// The operations are lambdas without captures, so the arrays they hand to load need static
// storage; that is why these stand at namespace scope. The name becomes part of the test's name
// and must be unique there.
struct OrderCase {
    const char* name;
    std::vector<int32_t> before;
    std::function<void(ZManagerRIP&)> operation;
    std::vector<int32_t> after;
};

class OrderTest : public ::testing::TestWithParam<OrderCase> {};

TEST_P(OrderTest, GivesTheOrder) {
    const OrderCase& c = GetParam();
    ZManagerRIP order;
    order.init(7, nullptr);
    for (int32_t id : c.before) order.append(id);
    c.operation(order);
    EXPECT_EQ(order.getIds(), c.after);
    EXPECT_EQ(order.getCount(), c.after.size());
}

const int64_t kLoad321[] = {3, 2, 1};
const int64_t kLoad4321[] = {4, 3, 2, 1};
// High bits above the window id are not part of it.
const int64_t kLoadHigh[] = {0x100000002LL, 0x100000001LL};
const int64_t kLoadUnknown[] = {9, 3};
const int64_t kLoadRepeated[] = {2, 2, 2};

// load brings the listed ids to the front in the listed order and leaves the others behind them in
// their old order: 3, 2, 1 with a count of 2 turns 1, 2, 3, 4 into 3, 2, 1, 4. A count above the
// number of ids held changes nothing, as with 4 against three ids.
INSTANTIATE_TEST_SUITE_P(
    Operations, OrderTest,
    ::testing::Values(
        OrderCase{"FrontOfThree", {1, 2, 3}, [](ZManagerRIP& z) { z.moveToFront(3); }, {3, 1, 2}},
        OrderCase{"FrontAlreadyFirst", {1, 2, 3}, [](ZManagerRIP& z) { z.moveToFront(1); }, {1, 2, 3}},
        OrderCase{"FrontUnknown", {1, 2, 3}, [](ZManagerRIP& z) { z.moveToFront(9); }, {1, 2, 3}},
        OrderCase{"FrontEmpty", {}, [](ZManagerRIP& z) { z.moveToFront(1); }, {}},
        OrderCase{"BehindOtherFirst", {1, 2, 3, 4}, [](ZManagerRIP& z) { z.moveBehind(3, 1); }, {1, 3, 2, 4}},
        OrderCase{"BehindIdFirst", {1, 2, 3, 4}, [](ZManagerRIP& z) { z.moveBehind(1, 3); }, {2, 1, 3, 4}},
        OrderCase{
            "BehindLastToFirst", {1, 2, 3, 4}, [](ZManagerRIP& z) { z.moveBehind(4, 1); }, {1, 4, 2, 3}},
        OrderCase{"BehindUnknownOther", {1, 2, 3}, [](ZManagerRIP& z) { z.moveBehind(1, 9); }, {1, 2, 3}},
        OrderCase{"BehindUnknownId", {1, 2, 3}, [](ZManagerRIP& z) { z.moveBehind(9, 1); }, {1, 2, 3}},
        OrderCase{"BehindItself", {1, 2, 3}, [](ZManagerRIP& z) { z.moveBehind(2, 2); }, {1, 2, 3}},
        OrderCase{"RemoveMiddle", {1, 2, 3}, [](ZManagerRIP& z) { z.remove(2); }, {1, 3}},
        OrderCase{"RemoveLast", {5}, [](ZManagerRIP& z) { z.remove(5); }, {}},
        OrderCase{"RemoveUnknown", {1, 2}, [](ZManagerRIP& z) { z.remove(9); }, {1, 2}},
        OrderCase{"AppendTwice", {1, 2}, [](ZManagerRIP& z) { z.append(1); }, {1, 2}},
        OrderCase{"LoadSameCount", {1, 2, 3}, [](ZManagerRIP& z) { z.load(kLoad321, 3); }, {3, 2, 1}},
        OrderCase{"LoadLargerCount", {1, 2, 3}, [](ZManagerRIP& z) { z.load(kLoad4321, 4); }, {1, 2, 3}},
        OrderCase{
            "LoadSmallerCount", {1, 2, 3, 4}, [](ZManagerRIP& z) { z.load(kLoad321, 2); }, {3, 2, 1, 4}},
        OrderCase{"LoadHighBits", {1, 2, 3}, [](ZManagerRIP& z) { z.load(kLoadHigh, 2); }, {2, 1, 3}},
        OrderCase{
            "LoadUnknownIgnored", {1, 2, 3}, [](ZManagerRIP& z) { z.load(kLoadUnknown, 2); }, {3, 1, 2}},
        OrderCase{"LoadRepeatedOnce", {1, 2, 3}, [](ZManagerRIP& z) { z.load(kLoadRepeated, 3); }, {2, 1, 3}},
        OrderCase{"LoadEmptyOrder", {}, [](ZManagerRIP& z) { z.load(kLoad321, 3); }, {}},
        OrderCase{"LoadNegativeCount", {1, 2}, [](ZManagerRIP& z) { z.load(kLoad321, -1); }, {1, 2}}),
    [](const ::testing::TestParamInfo<OrderCase>& info) { return std::string(info.param.name); });

struct Windows {
    std::map<int32_t, zvtest::PlacedTestWindow*> byId;
    // The returned function keeps a pointer to this object, so the table must outlive it. It reads
    // the map at each call, so a later erase takes effect.
    ZManager::WindowLookup lookup() {
        return [this](int64_t id) -> AbstractWindow* {
            auto it = byId.find(static_cast<int32_t>(id));
            return it == byId.end() ? nullptr : it->second;
        };
    }
};

// Window arguments are left, top, width and height. The table is declared before the order and so
// destroyed after it, which keeps the lookup's pointer valid.
class ScreenRectTest : public ::testing::Test {
protected:
    zvtest::PlacedTestWindow front{100, 100, 200, 200};
    zvtest::PlacedTestWindow middle{150, 50, 400, 400};
    zvtest::PlacedTestWindow back{0, 0, 1000, 1000};
    Windows table;
    ZManagerRIP order;
    void SetUp() override {
        table.byId = {{1, &front}, {2, &middle}, {3, &back}};
        order.init(1, table.lookup());
        for (int32_t id : {1, 2, 4, 3}) order.append(id);  // 4 names no window
    }
};

TEST_F(ScreenRectTest, CoveredByTheFrontWindowStopsThere) {
    order.invalidateScreenRect(120, 130, 160, 170);
    // Screen positions less the window's corner at 100, 100: 120 becomes 20 and 170 becomes 70.
    EXPECT_EQ(front.invalidated, (std::vector<std::vector<int64_t>>{{20, 30, 60, 70}}));
    EXPECT_TRUE(middle.invalidated.empty());
    EXPECT_TRUE(back.invalidated.empty());
}

TEST_F(ScreenRectTest, PartlyCoveredGoesOnToTheWindowsBehind) {
    order.invalidateScreenRect(250, 60, 350, 160);
    // Less the corner this is 150, -40, 250, 60, then clipped to the window's 0 to 200.
    EXPECT_EQ(front.invalidated, (std::vector<std::vector<int64_t>>{{150, 0, 200, 60}}));
    // The middle window holds the whole rectangle, so the back one is spared.
    EXPECT_EQ(middle.invalidated, (std::vector<std::vector<int64_t>>{{100, 10, 200, 110}}));
    EXPECT_TRUE(back.invalidated.empty());
}

TEST_F(ScreenRectTest, MissingWindowsAreSkipped) {
    // Id 1 stays in the order but its lookup now gives null, so the front window can no longer
    // stop the rectangle.
    table.byId.erase(1);
    order.invalidateScreenRect(120, 130, 160, 170);
    EXPECT_TRUE(front.invalidated.empty());
    // The middle window starts at x 150, which leaves 120 to 150 uncovered, so the back window is
    // told too.
    EXPECT_EQ(middle.invalidated, (std::vector<std::vector<int64_t>>{{0, 80, 10, 120}}));
    EXPECT_EQ(back.invalidated, (std::vector<std::vector<int64_t>>{{120, 130, 160, 170}}));
}

// One list has an id but no lookup, the other a lookup but no ids.
TEST_F(ScreenRectTest, NothingWithoutTableOrOrder) {
    ZManagerRIP bare;
    bare.init(1, nullptr);
    bare.append(1);
    bare.invalidateScreenRect(0, 0, 10, 10);
    ZManagerRIP empty;
    empty.init(1, table.lookup());
    empty.invalidateScreenRect(0, 0, 10, 10);
    EXPECT_TRUE(front.invalidated.empty() && middle.invalidated.empty() && back.invalidated.empty());
}

}  // namespace
