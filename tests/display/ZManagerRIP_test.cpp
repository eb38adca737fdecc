#include "ZManager.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ZWindowTable.h"
#include "renderer/RenderWindow.h"

namespace {

struct OrderCase {
    const char* name;
    std::vector<int32_t> before;
    std::function<void(ZManager&)> operation;
    std::vector<int32_t> after;
};

class OrderTest : public ::testing::TestWithParam<OrderCase> {};

TEST_P(OrderTest, GivesTheOrder) {
    const OrderCase& c = GetParam();
    ZManager order;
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

INSTANTIATE_TEST_SUITE_P(
    Operations, OrderTest,
    ::testing::Values(
        OrderCase{"FrontOfThree", {1, 2, 3}, [](ZManager& z) { z.moveToFront(3); }, {3, 1, 2}},
        OrderCase{"FrontAlreadyFirst", {1, 2, 3}, [](ZManager& z) { z.moveToFront(1); }, {1, 2, 3}},
        OrderCase{"FrontUnknown", {1, 2, 3}, [](ZManager& z) { z.moveToFront(9); }, {1, 2, 3}},
        OrderCase{"FrontEmpty", {}, [](ZManager& z) { z.moveToFront(1); }, {}},
        OrderCase{"BehindOtherFirst", {1, 2, 3, 4}, [](ZManager& z) { z.moveBehind(3, 1); }, {1, 3, 2, 4}},
        OrderCase{"BehindIdFirst", {1, 2, 3, 4}, [](ZManager& z) { z.moveBehind(1, 3); }, {2, 1, 3, 4}},
        OrderCase{"BehindLastToFirst", {1, 2, 3, 4}, [](ZManager& z) { z.moveBehind(4, 1); }, {1, 4, 2, 3}},
        OrderCase{"BehindUnknownOther", {1, 2, 3}, [](ZManager& z) { z.moveBehind(1, 9); }, {1, 2, 3}},
        OrderCase{"BehindUnknownId", {1, 2, 3}, [](ZManager& z) { z.moveBehind(9, 1); }, {1, 2, 3}},
        OrderCase{"BehindItself", {1, 2, 3}, [](ZManager& z) { z.moveBehind(2, 2); }, {1, 2, 3}},
        OrderCase{"RemoveMiddle", {1, 2, 3}, [](ZManager& z) { z.remove(2); }, {1, 3}},
        OrderCase{"RemoveLast", {5}, [](ZManager& z) { z.remove(5); }, {}},
        OrderCase{"RemoveUnknown", {1, 2}, [](ZManager& z) { z.remove(9); }, {1, 2}},
        OrderCase{"AppendTwice", {1, 2}, [](ZManager& z) { z.append(1); }, {1, 2}},
        OrderCase{"LoadSameCount", {1, 2, 3}, [](ZManager& z) { z.load(kLoad321, 3); }, {3, 2, 1}},
        OrderCase{"LoadLargerCount", {1, 2, 3}, [](ZManager& z) { z.load(kLoad4321, 4); }, {1, 2, 3}},
        OrderCase{"LoadSmallerCount", {1, 2, 3, 4}, [](ZManager& z) { z.load(kLoad321, 2); }, {3, 2, 1, 4}},
        OrderCase{"LoadHighBits", {1, 2, 3}, [](ZManager& z) { z.load(kLoadHigh, 2); }, {2, 1, 3}},
        OrderCase{"LoadUnknownIgnored", {1, 2, 3}, [](ZManager& z) { z.load(kLoadUnknown, 2); }, {3, 1, 2}},
        OrderCase{"LoadRepeatedOnce", {1, 2, 3}, [](ZManager& z) { z.load(kLoadRepeated, 3); }, {2, 1, 3}},
        OrderCase{"LoadEmptyOrder", {}, [](ZManager& z) { z.load(kLoad321, 3); }, {}},
        OrderCase{"LoadNegativeCount", {1, 2}, [](ZManager& z) { z.load(kLoad321, -1); }, {1, 2}}),
    [](const ::testing::TestParamInfo<OrderCase>& info) { return std::string(info.param.name); });

struct FakeWindow : RenderWindow {
    int32_t x, y, w, h;
    bool visible = true;
    std::vector<std::vector<int64_t>> invalidated;
    FakeWindow(int32_t x_, int32_t y_, int32_t w_, int32_t h_) : x(x_), y(y_), w(w_), h(h_) {}
    int32_t getX() override { return x; }
    int32_t getY() override { return y; }
    int32_t getWidth() override { return w; }
    int32_t getHeight() override { return h; }
    void setAttachedSurface(AbstractgfxSurface*) override {}
    AbstractgfxSurface* getAttachedSurface() override { return nullptr; }
    void onSurfaceFlag(uint8_t) override {}
    void invalidate(int64_t l, int64_t t, int64_t r, int64_t b) override {
        invalidated.push_back({l, t, r, b});
    }
    void showPending() override {}
};

struct FakeTable : ZWindowTable {
    std::map<int32_t, FakeWindow*> windows;
    RenderWindow* findWindow(int32_t id) override {
        auto it = windows.find(id);
        return it == windows.end() ? nullptr : it->second;
    }
    bool isWindowVisible(int32_t id) override {
        auto it = windows.find(id);
        return it != windows.end() && it->second->visible;
    }
};

class ScreenRectTest : public ::testing::Test {
protected:
    FakeWindow front{100, 100, 200, 200};
    FakeWindow middle{150, 50, 400, 400};
    FakeWindow back{0, 0, 1000, 1000};
    FakeTable table;
    ZManager order;
    void SetUp() override {
        table.windows = {{1, &front}, {2, &middle}, {3, &back}};
        order.init(1, &table);
        for (int32_t id : {1, 2, 4, 3}) order.append(id);  // 4 names no window
    }
};

TEST_F(ScreenRectTest, CoveredByTheFrontWindowStopsThere) {
    order.invalidateScreenRect(120, 130, 160, 170);
    EXPECT_EQ(front.invalidated, (std::vector<std::vector<int64_t>>{{20, 30, 60, 70}}));
    EXPECT_TRUE(middle.invalidated.empty());
    EXPECT_TRUE(back.invalidated.empty());
}

TEST_F(ScreenRectTest, PartlyCoveredGoesOnToTheWindowsBehind) {
    order.invalidateScreenRect(250, 60, 350, 160);
    EXPECT_EQ(front.invalidated, (std::vector<std::vector<int64_t>>{{150, 0, 200, 60}}));
    // The middle window holds the whole rectangle, so the back one is spared.
    EXPECT_EQ(middle.invalidated, (std::vector<std::vector<int64_t>>{{100, 10, 200, 110}}));
    EXPECT_TRUE(back.invalidated.empty());
}

TEST_F(ScreenRectTest, HiddenWindowsAreSkipped) {
    front.visible = false;
    order.invalidateScreenRect(120, 130, 160, 170);
    EXPECT_TRUE(front.invalidated.empty());
    EXPECT_EQ(middle.invalidated, (std::vector<std::vector<int64_t>>{{0, 80, 10, 120}}));
    EXPECT_EQ(back.invalidated, (std::vector<std::vector<int64_t>>{{120, 130, 160, 170}}));
}

TEST_F(ScreenRectTest, NothingWithoutTableOrOrder) {
    ZManager bare;
    bare.init(1, nullptr);
    bare.append(1);
    bare.invalidateScreenRect(0, 0, 10, 10);
    ZManager empty;
    empty.init(1, &table);
    empty.invalidateScreenRect(0, 0, 10, 10);
    EXPECT_TRUE(front.invalidated.empty() && middle.invalidated.empty() && back.invalidated.empty());
}

}  // namespace
