/*
 * Runs a whole session against a local HostProcess, lets the host go away and checks what the user
 * is shown. An injected start event makes the main loop start the session thread, while a helper
 * thread waits for the host and then stops it listening. The scripted NO to the retry question
 * ends the loop, and the recorded boxes are compared with the expected texts.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "CS_ComponentServer.h"
#include "ClientLogManager.h"
#include "CustomEventTypes.h"
#include "HostProcess.h"
#include "MainLoop.h"
#include "ReconnectBox.h"
#include "ScriptedUI.h"
#include "SessionThreadLauncher.h"
#include "TempHome.h"
#include "TimeScale.h"

using namespace zvtest;

namespace {

constexpr uint32_t kWaitMs = 20000;

// The program's own road: the main loop's start event starts the session
// thread, whose boxes and reconnect box reach the main loop as the shell's
// requests; the scripted back end answers them.
class ProgramSessionTest : public ::testing::Test {
protected:
    // The scale is shared by the process, so the destructor sets it back to 1.0.
    ProgramSessionTest() { veltrane::TimeScale::set(0.01); }
    ~ProgramSessionTest() override {
        MainLoop::setSessionThreadStarter(nullptr);
        while (CS_ComponentServer::getStartupCount() > startups) CS_ComponentServer::shutdown();
        ClientLogManager::terminate();
        veltrane::TimeScale::set(1.0);
    }

    TempHome home;
    // Taken before the test body starts a session. The destructor shuts the component server down
    // until the count is back at this value, which leaves earlier startups alone.
    const int32_t startups = CS_ComponentServer::getStartupCount();
    HostProcess host{HostProcess::Options{}};
    ScriptedUI ui;
};

TEST_F(ProgramSessionTest, ADropShowsTheReconnectBoxAndNoEndsTheProgram) {
    const std::string address = "127.0.0.1:" + std::to_string(host.port());
    // argv points into these strings, so they must stay unchanged while the session runs. The
    // closing null is not counted: the loop is told 5 arguments.
    std::vector<std::string> arguments = {"/opt/zentrova/client", "-h", address, "-autoreconnect", "2"};
    std::vector<char*> argv;
    for (std::string& a : arguments) argv.push_back(&a[0]);
    argv.push_back(nullptr);

    MainLoop::setSessionThreadStarter(&SessionThreadLauncher::instance());
    ui.answerNext(ScriptedUI::kChooseButton, 0);  // "Continue trying?": NO
    // An earlier test in the same process may have registered the types already.
    if (!CustomEventTypes::isRegistered()) {
        ASSERT_TRUE(MainLoop::registerEvents(ui));
    }
    MainLoopEvent start;
    start.type = CustomEventTypes::startEvent();
    ui.inject(start);
    std::thread hostGoes([&] {
        // The host goes only after it has reported this, so that a running session is dropped.
        EXPECT_TRUE(host.waitFor("Veltrane::TQP::Server 4", kWaitMs));
        host.stopListening();
    });
    EXPECT_EQ(ui.runLoopUntilQuit(static_cast<int>(arguments.size()), argv.data()), 0);
    hostGoes.join();
    // The loop can return while the session thread is still finishing, so it gets up to 20 seconds
    // to end.
    EXPECT_TRUE(SessionThreadLauncher::instance().releaseEndedThreads(kWaitMs));

    const std::vector<ScriptedUI::ReconnectRecord> boxes = ui.reconnectBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    // The texts name the host without the port that was given in the address.
    EXPECT_EQ(boxes[0].text, "The connection to 127.0.0.1 was dropped. Trying to reconnect...");
    EXPECT_FALSE(boxes[0].open);
    const std::vector<ScriptedUI::ShownBox> shown = ui.boxes();
    ASSERT_EQ(shown.size(), 1u);
    // The brander's family and full product name, as the reconnect box's title.
    EXPECT_EQ(shown[0].box.title, ReconnectBox::title());
    EXPECT_EQ(boxes[0].title, ReconnectBox::title());
    EXPECT_EQ(shown[0].box.message, "Failed to reconnect to 127.0.0.1. Continue trying?");
    ASSERT_EQ(shown[0].box.buttons.size(), 2u);
    EXPECT_EQ(shown[0].box.buttons[0].text, "NO");
    EXPECT_EQ(shown[0].box.buttons[1].text, "YES");
}

}  // namespace
