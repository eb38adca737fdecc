/*
 * Runs confirmLinkedHost on a worker thread for a table of launches and checks whether the YES/NO
 * question appears and what the call returns. Each case creates the application delegate from an
 * argument list, with or without a link, and scripts the next answer. The test's own thread
 * meanwhile runs the main loop, which shows the question, until the worker posts the quit request.
 */
#include "LinkHostConfirmation.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "MainLoop.h"
#include "MainThreadRequests.h"
#include "ScriptedUI.h"
#include "TempHome.h"
#include "ZV_ApplicationDelegate.h"

namespace {

struct ConfirmCase {
    const char* name;
    const char* link;  // null: launched without a link
    const char* host;
    const char* remembered;
    ScriptedUI::Outcome outcome;
    // Button id the scripted user presses, 1 for YES and 0 for NO. Where no box is expected it is
    // 0, so a question asked by mistake would also come back as a refusal.
    int32_t button;
    bool asked;
    bool connects;
};

TEST(ConfirmLinkedHost, OnlyAHostChosenByALinkIsAsked) {
    const ConfirmCase cases[] = {
        {"no link", nullptr, "h.example", nullptr, ScriptedUI::kChooseButton, 0, false, true},
        {"link, user says YES", "talvora://?-h%20h.example", "h.example", "other", ScriptedUI::kChooseButton,
         1, true, true},
        {"link, user says NO", "talvora://?-h%20h.example", "h.example", nullptr, ScriptedUI::kChooseButton,
         0, true, false},
        {"link, box cannot be shown", "talvora://?-h%20h.example", "h.example", nullptr,
         ScriptedUI::kCannotShow, 0, true, false},
        {"link to the remembered host", "talvora://?-h%20h.example", "H.Example", "h.example",
         ScriptedUI::kChooseButton, 0, false, true},
        {"empty host is never the remembered one", "talvora://?-c", "", "", ScriptedUI::kChooseButton, 0,
         true, false},
    };
    zvtest::TempHome home;
    for (const ConfirmCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedUI ui;
        ui.answerNext(c.outcome, c.button);
        const char* argv[] = {"zentrova", c.link, nullptr};
        createApplicationDelegate(c.link != nullptr ? 2 : 1, const_cast<char**>(argv));
        // Starts as the opposite of the expected result, so a call that assigns nothing cannot
        // pass.
        bool connects = !c.connects;
        std::thread session([&] {
            connects = confirmLinkedHost(c.host, 4911, c.remembered);
            postQuitRequest();
        });
        ui.runLoopUntilQuit();
        session.join();
        // The next case creates a delegate from its own arguments, so this one must not stay.
        ZV_ApplicationDelegate::discard();
        EXPECT_EQ(connects, c.connects);
        auto boxes = ui.boxes();
        ASSERT_EQ(boxes.size(), c.asked ? 1u : 0u);
        if (c.asked) {
            EXPECT_NE(boxes[0].box.message.find(std::string(c.host) + " on port 4911"), std::string::npos)
                << boxes[0].box.message;
            ASSERT_EQ(boxes[0].box.buttons.size(), 2u) << "a YES/NO question";
        }
    }
}

}  // namespace
