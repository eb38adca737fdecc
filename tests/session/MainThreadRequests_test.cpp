/*
 * Shows message boxes with showMessageBoxOnMainThread and checks the answer, the buttons and the
 * texts. Most tests go through showFromWorker, where a worker asks and the test's thread runs the
 * loop that shows the box. The last two call the function directly, once on a thread marked as
 * main and once with no back end installed.
 */
#include "MainThreadRequests.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "MainLoop.h"
#include "ScriptedUI.h"

namespace {

struct BoxCase {
    const char* name;
    uint32_t flags;
    ScriptedUI::Outcome outcome;
    // Id of the pressed button. Its meaning depends on the box: 0 is OK in a box with one button
    // but NO in a question, where 1 is YES.
    int32_t button;
    int32_t answer;
};

// Shows one box from a worker while the test's thread runs the main loop.
int32_t showFromWorker(ScriptedUI& ui, const char* title, const char* message, uint32_t flags) {
    std::atomic<int32_t> answer{0};
    std::thread worker([&] {
        answer = showMessageBoxOnMainThread(title, message, flags);
        // Posted only once the answer is in; an earlier quit could end the loop while the box
        // still needs it.
        postQuitRequest();
    });
    ui.runLoopUntilQuit();
    worker.join();
    return answer;
}

TEST(MessageBoxes, WorkerGetsTheWindowsAnswer) {
    const BoxCase cases[] = {
        {"OK box", kBoxError, ScriptedUI::kChooseButton, 0, kAnswerOk},
        {"YES", kBoxQuestion, ScriptedUI::kChooseButton, 1, kAnswerYes},
        {"NO", kBoxQuestion, ScriptedUI::kChooseButton, 0, kAnswerNo},
        {"plain 4 is a question too", 4, ScriptedUI::kChooseButton, 1, kAnswerYes},
        {"closed without a button counts as YES", kBoxQuestion, ScriptedUI::kCloseWithoutButton, 0,
         kAnswerYes},
        // A question nobody saw must not count as YES (it would reconnect for ever).
        {"a question that cannot be shown is NO", kBoxQuestion, ScriptedUI::kCannotShow, 0, kAnswerNo},
        {"an OK box that cannot be shown is OK", kBoxError, ScriptedUI::kCannotShow, 0, kAnswerOk},
    };
    for (const BoxCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new back end for each case, so the list of boxes holds that case's box alone.
        ScriptedUI ui;
        ui.answerNext(c.outcome, c.button);
        EXPECT_EQ(showFromWorker(ui, "Title", "Message", c.flags), c.answer);
        auto boxes = ui.boxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_TRUE(boxes[0].onMainThread) << "the box is shown by the main thread";
    }
}

TEST(MessageBoxes, ButtonSetsFollowTheFlags) {
    // No answer is scripted, as only the recorded boxes matter here; they are kept in the order
    // shown.
    ScriptedUI ui;
    showFromWorker(ui, "T", "M", kBoxError);
    showFromWorker(ui, "T", "M", kBoxQuestion);
    auto boxes = ui.boxes();
    ASSERT_EQ(boxes.size(), 2u);

    const auto& ok = boxes[0].box.buttons;
    ASSERT_EQ(ok.size(), 1u);
    EXPECT_EQ(ok[0].id, 0);
    EXPECT_EQ(ok[0].text, "OK");
    EXPECT_TRUE(ok[0].returnKeyDefault);

    const auto& yesNo = boxes[1].box.buttons;
    ASSERT_EQ(yesNo.size(), 2u);
    // NO comes first with id 0, but the return key chooses YES.
    EXPECT_EQ(yesNo[0].id, 0);
    EXPECT_EQ(yesNo[0].text, "NO");
    EXPECT_FALSE(yesNo[0].returnKeyDefault);
    EXPECT_EQ(yesNo[1].id, 1);
    EXPECT_EQ(yesNo[1].text, "YES");
    EXPECT_TRUE(yesNo[1].returnKeyDefault);
}

TEST(MessageBoxes, EmptyOrAbsentTextsBecomeWarning) {
    struct TextCase {
        const char* title;
        const char* message;
        const char* shownTitle;
        const char* shownMessage;
    };
    // Title and message are replaced independently: in the third case "Title" stays while the
    // empty message turns into "Warning". The last message contains a two-byte UTF-8 character,
    // which must arrive unchanged.
    const TextCase cases[] = {
        {nullptr, nullptr, "Warning", "Warning"},
        {"", "", "Warning", "Warning"},
        {"Title", "", "Title", "Warning"},
        {"", "caf\xC3\xA9", "Warning", "caf\xC3\xA9"},
    };
    for (const TextCase& c : cases) {
        ScriptedUI ui;
        showFromWorker(ui, c.title, c.message, kBoxError);
        auto boxes = ui.boxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].box.title, c.shownTitle);
        EXPECT_EQ(boxes[0].box.message, c.shownMessage);
    }
}

TEST(MessageBoxes, OnTheMainThreadTheBoxIsShownDirectly) {
    ScriptedUI ui;
    // Makes this thread count as the main one although no loop has been run on it.
    MainLoop::markMainThread();
    ui.answerNext(ScriptedUI::kChooseButton, 0);
    // No loop runs: waiting for the main loop here would never return.
    EXPECT_EQ(showMessageBoxOnMainThread("T", "M", kBoxQuestion), kAnswerNo);
    ASSERT_EQ(ui.boxes().size(), 1u);
}

TEST(MessageBoxes, WithoutBackEndTheBoxCountsAsNotShown) {
    // install returns the back end it replaces, and the end of the test puts it back so that later
    // tests do not find it missing. Both calls must return without a box, a question as NO and a
    // notice as OK.
    UiBackEnd* previous = UiBackEnd::install(nullptr);
    EXPECT_EQ(showMessageBoxOnMainThread("T", "M", kBoxQuestion), kAnswerNo);
    EXPECT_EQ(showMessageBoxOnMainThread("T", "M", kBoxError), kAnswerOk);
    UiBackEnd::install(previous);
}

}  // namespace
