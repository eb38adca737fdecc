/*
 * Drives the reconnect box directly and through posted requests, and follows the counter it shares
 * with a reconnect loop. Opening hands the box a text, a counter and a limit; Cancel stores the
 * limit in the counter and then lets go of it. What the user would see is read back from the
 * records of ScriptedUI.
 */
#include "ReconnectBox.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "MainLoop.h"
#include "MainThreadRequests.h"
#include "ScriptedUI.h"

namespace {

class ReconnectBoxTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(MainLoop::registerEvents(ui_)); }
    // The box is a single instance that may still hold a pointer to counter_. Closing it here
    // keeps it from reaching into the next test, and is harmless when nothing is open.
    void TearDown() override { showReconnectBox(0, nullptr, nullptr, 0); }

    ScriptedUI ui_;
    std::atomic<int32_t> counter_{1};
};

TEST_F(ReconnectBoxTest, PostedRequestOpensTheBoxOnTheMainThread) {
    std::thread worker([this] {
        // The leading 1 asks for the box to open, where 0 would close it; 5 is the limit for
        // Cancel to store.
        EXPECT_TRUE(postMainThreadRequest(1, "The connection to h was dropped.", &counter_, 5));
        postQuitRequest();
    });
    ui_.runLoopUntilQuit();
    worker.join();
    auto boxes = ui_.reconnectBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(boxes[0].open);
    EXPECT_EQ(boxes[0].text, "The connection to h was dropped.");
    EXPECT_EQ(boxes[0].title, ReconnectBox::title());
    EXPECT_FALSE(boxes[0].title.empty());
}

TEST_F(ReconnectBoxTest, CancelStoresTheLimitAndDisablesTheButton) {
    showReconnectBox(1, "text", &counter_, 5);
    ui_.clickCancel(0);
    EXPECT_EQ(counter_.load(), 5);
    auto boxes = ui_.reconnectBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].buttonTitle, "Canceling");
    EXPECT_FALSE(boxes[0].buttonEnabled);
    EXPECT_TRUE(boxes[0].open) << "the box stays until a close request";

    // The counter is forgotten: the reconnect loop may count on undisturbed.
    counter_ = 2;
    // A second click must leave the 2 alone; were the counter still held, it would become 5 again.
    ui_.clickCancel(0);
    EXPECT_EQ(counter_.load(), 2);
}

TEST_F(ReconnectBoxTest, ShowWhileOpenKeepsTheOldTextAndCounter) {
    std::atomic<int32_t> other{0};
    showReconnectBox(1, "first", &counter_, 5);
    // Ignored as a whole: the later Cancel writes the first limit, 5, to the first counter and not
    // 9 to the other.
    showReconnectBox(1, "second", &other, 9);
    auto boxes = ui_.reconnectBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "first");
    ui_.clickCancel(0);
    EXPECT_EQ(counter_.load(), 5);
    EXPECT_EQ(other.load(), 0);
}

TEST_F(ReconnectBoxTest, CloseForgetsTheCounterAndAShowAfterOpensAgain) {
    showReconnectBox(0, nullptr, nullptr, 0);  // nothing open: nothing happens
    EXPECT_TRUE(ui_.reconnectBoxes().empty());

    showReconnectBox(1, nullptr, &counter_, 5);
    showReconnectBox(0, nullptr, nullptr, 0);
    auto boxes = ui_.reconnectBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_FALSE(boxes[0].open);
    EXPECT_EQ(boxes[0].text, "") << "a box without text shows an empty text";
    EXPECT_FALSE(ReconnectBox::instance().isOpen());

    showReconnectBox(1, "again", &counter_, 3);
    // The closed box stays in the records, so the reopened one is the second.
    EXPECT_EQ(ui_.reconnectBoxes().size(), 2u);
}

TEST_F(ReconnectBoxTest, CancelFromAnotherViewOrButtonDoesNothing) {
    showReconnectBox(1, "text", &counter_, 5);
    ReconnectBoxView* view = ReconnectBox::instance().getView();
    // Each call gets one of the two conditions right: first the proper view with another button,
    // then the proper button without a view.
    ReconnectMessageBox_ControlHandler::buttonClicked(view, "OK");
    ReconnectMessageBox_ControlHandler::buttonClicked(nullptr, "CANCEL");
    EXPECT_EQ(counter_.load(), 1);
    EXPECT_EQ(ui_.reconnectBoxes()[0].buttonTitle, "Cancel");
}

TEST_F(ReconnectBoxTest, PostingCopiesTheText) {
    std::string text = "copied";
    std::thread worker([&] {
        postMainThreadRequest(1, text.c_str(), &counter_, 5);
        text = "changed";
        postQuitRequest();
    });
    // Joined before the loop runs, so the text has certainly changed by the time the box opens. It
    // also shows that posting does not wait for the main thread.
    worker.join();
    ui_.runLoopUntilQuit();
    ASSERT_EQ(ui_.reconnectBoxes().size(), 1u);
    EXPECT_EQ(ui_.reconnectBoxes()[0].text, "copied");
}

}  // namespace
