#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "CS_ComponentServer.h"
#include "ClientLogManager.h"
#include "CustomEventTypes.h"
#include "HostProcess.h"
#include "MainLoop.h"
#include "PrinterSourceRegistry.h"
#include "ScriptedUI.h"
#include "SessionThreadLauncher.h"
#include "TempHome.h"
#include "TimeScale.h"
#include "printing/PrinterSource.h"

using namespace zvtest;

namespace {

constexpr uint32_t kWaitMs = 30000;

class TwoPrinters : public PrinterSource {
public:
    bool listPrinters(std::vector<PrinterInfo>& printers) override {
        printers = {{"Office", false, "Acme LaserJet 9"}, {"Desk", true, "Inkco Photo 2"}};
        return true;
    }
};

std::vector<std::string> linesOf(const HostProcess& host, const std::string& prefix) {
    std::vector<std::string> out;
    for (const std::string& line : host.events())
        if (line.compare(0, prefix.size(), prefix) == 0) out.push_back(line.substr(prefix.size()));
    return out;
}

std::string field(const std::string& line, const std::string& name) {
    const std::string key = " " + name + "=";
    size_t at = (" " + line).find(key);
    if (at == std::string::npos) return "?";
    at += key.size() - 1;
    const size_t end = line.find(' ', at);
    return line.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

void writeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// The text of the one log in folder whose name begins with prefix.
std::string logText(const std::string& folder, const std::string& prefix) {
    std::string found;
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name.compare(0, prefix.size(), prefix) == 0) found = name;
        }
        closedir(dir);
    }
    return found.empty() ? std::string() : TempHome::read(folder + "/" + found);
}

bool exists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

// The whole program against the host in a process of its own: the main loop's
// start event starts the session thread, which makes the session component
// through its class factory; the host's session half runs its script.
class SessionEndToEndTest : public ::testing::TestWithParam<const char*> {
protected:
    SessionEndToEndTest() {
        veltrane::TimeScale::set(0.01);
        const char* lang = std::getenv("LANG");
        hadLang = lang != nullptr;
        if (hadLang) oldLang = lang;
        unsetenv("LANG");
        previousPrinters = PrinterSourceRegistry::install(&printers);
        // Older logs of this host and one of another host.
        std::system(("mkdir -p '" + home.logs() + "'").c_str());
        writeFile(home.logs() + "/Talvora_u_127.0.0.1_1__2020-01-01_00-00-00.log", "first log");
        writeFile(home.logs() + "/Talvora_127.0.0.1_1__2020-01-02_00-00-00.log", "second log");
        writeFile(home.logs() + "/Talvora_u_127.0.0.1_1__2020-01-03_00-00-00.log", "");
        writeFile(home.logs() + "/Talvora_u_10.0.0.9_1__2020-01-01_00-00-00.log", "other host");
    }
    ~SessionEndToEndTest() override {
        MainLoop::setSessionThreadStarter(nullptr);
        PrinterSourceRegistry::install(previousPrinters);
        while (CS_ComponentServer::getStartupCount() > startups) CS_ComponentServer::shutdown();
        ClientLogManager::terminate();
        if (hadLang) setenv("LANG", oldLang.c_str(), 1);
        veltrane::TimeScale::set(1.0);
    }

    static HostProcess::Options options() {
        HostProcess::Options o;
        o.sessionRevision = 13;
        o.sessionScript = GetParam();
        return o;
    }

    // Runs the program until it quits; the test's thread is the main thread.
    void runProgram() {
        const std::string address = "127.0.0.1:" + std::to_string(host.port());
        arguments = {"/opt/zentrova/client", "-h", address, "-autoreconnect", "2"};
        std::vector<char*> argv;
        for (std::string& a : arguments) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        MainLoop::setSessionThreadStarter(&SessionThreadLauncher::instance());
        ui.deliverChannelEvents();
        if (!CustomEventTypes::isRegistered()) {
            ASSERT_TRUE(MainLoop::registerEvents(ui));
        }
        MainLoopEvent start;
        start.type = CustomEventTypes::startEvent();
        ui.inject(start);
        // The host's side ends each connection when its script says so. A
        // host that holds the connection after its close code is left to the
        // client, which must end the session all the same.
        std::atomic<bool> loopEnded{false};
        std::thread dropper([&] {
            const std::string script = GetParam();
            for (const char* line : script == "reconnect"
                                        ? std::vector<const char*>{"script 1 drop me", "script 2 close me"}
                                        : std::vector<const char*>{"script 1 close me"}) {
                if (!host.waitFor(line, kWaitMs)) return;
                if (script == "hold") {
                    for (uint32_t i = 0; i < kWaitMs / 10 && !loopEnded; ++i)
                        std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    endedWhileHeld = loopEnded.load();
                }
                host.dropSession();
            }
        });
        EXPECT_EQ(ui.runLoopUntilQuit(static_cast<int>(arguments.size()), argv.data()), 0);
        loopEnded = true;
        dropper.join();
        EXPECT_TRUE(SessionThreadLauncher::instance().releaseEndedThreads(kWaitMs));
    }

    TempHome home;
    bool hadLang = false;
    std::string oldLang;
    TwoPrinters printers;
    PrinterSource* previousPrinters = nullptr;
    const int32_t startups = CS_ComponentServer::getStartupCount();
    HostProcess host{options()};
    ScriptedUI ui;
    std::vector<std::string> arguments;
    bool endedWhileHeld = false;
};

TEST_P(SessionEndToEndTest, TheHostRunsTheWholeSession) {
    ASSERT_NE(host.port(), 0);
    runProgram();
    const bool reconnect = std::string(GetParam()) == "reconnect";

    const std::vector<std::string> first = linesOf(host, "script 1 ");
    ASSERT_GE(first.size(), 14u) << ::testing::PrintToString(host.events());
    EXPECT_EQ(std::count(first.begin(), first.end(), "failed"), 0);

    // Request 8 before the session starts: a new key, no session yet.
    const std::string info = first[0];
    ASSERT_EQ(info.compare(0, 2, "8 "), 0) << info;
    EXPECT_EQ(field(info, "version"), "9");
    EXPECT_EQ(field(info, "server"), "0");
    EXPECT_EQ(field(info, "target"), "-");
    EXPECT_EQ(field(info, "computer"), "yes");
    EXPECT_EQ(field(info, "locale"), "en_US.UTF-8");
    EXPECT_EQ(field(info, "second"), "");
    EXPECT_EQ(field(info, "size"), "24");
    // Seamless defaults with the compression the program asks for by default.
    EXPECT_EQ(field(info, "displayflags"), "300F");
    EXPECT_EQ(field(info, "windowflags"), "20002F7");
    EXPECT_EQ(field(info, "level"), "2");
    // No blob is cached for this host yet.
    EXPECT_EQ(field(info, "caps"), "40000240");
    EXPECT_EQ(field(info, "reconnect"), "0");
    EXPECT_EQ(field(info, "number"), "0");
    EXPECT_EQ(field(info, "authority"), "");
    EXPECT_EQ(field(info, "credentials"), "-");
    EXPECT_EQ(field(info, "zone"), "named");
    EXPECT_EQ(field(info, "client"), "6.2.3.32554");
    // A 512-bit key holds the encrypted key in at most 64 bytes; the host
    // decrypts a key of 16 significant bytes.
    const std::string key = field(info, "key");
    EXPECT_LE(std::stoi(field(info, "keybytes")), 64);
    EXPECT_EQ(key.size(), 16u * 3 - 1);
    EXPECT_NE(key.substr(0, 2), "00");
    EXPECT_NE(key, "00.00.00.00.00.00.00.00.00.00.00.00.00.00.00.00");

    const std::vector<std::string> expected = {
        "5 01",  // the session is established (revision 8 and above)
        "9 filled=1 idlength=36 os=Macintosh computer=yes default=Desk count=2 "
        "[Desk|Inkco Photo 2|-|winprint|RAW]1 [Office|Acme LaserJet 9|-|winprint|RAW]1 file=0",
        "7 00 80 80 39 7D",  // nothing cached: count 0, error word 14717
        "6 00",              // AA BB CC kept
        "7 03 AA BB CC 00",  // and given back whole
        "10 00",             // deleted
        "7 00 80 80 39 7D",  // gone
        "6 80 80 39 8E",     // an empty blob is refused with 14734
        "6 00",              // DE AD BE EF kept for the next connection
        "13 01",
    };
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(first[i + 1], expected[i]) << i;

    // This host's three older logs: two sent, the empty one not; the other
    // host's log and the current one stay out.
    const std::string logs = first[11];
    EXPECT_EQ(logs.compare(0, 11, "12 count=3 "), 0) << logs;
    EXPECT_NE(logs.find(" Talvora_u_127.0.0.1_1__2020-01-01_00-00-00.log:first log"), std::string::npos)
        << logs;
    EXPECT_NE(logs.find(" Talvora_127.0.0.1_1__2020-01-02_00-00-00.log:second log"), std::string::npos)
        << logs;
    EXPECT_NE(logs.find(" unsent"), std::string::npos) << logs;
    EXPECT_EQ(logs.find("10.0.0.9"), std::string::npos) << logs;
    EXPECT_TRUE(exists(home.logs() + "/Old/Talvora_u_127.0.0.1_1__2020-01-01_00-00-00.log"));
    EXPECT_TRUE(exists(home.logs() + "/Old/Talvora_127.0.0.1_1__2020-01-02_00-00-00.log"));
    EXPECT_TRUE(exists(home.logs() + "/Talvora_u_127.0.0.1_1__2020-01-03_00-00-00.log"));
    EXPECT_TRUE(exists(home.logs() + "/Talvora_u_10.0.0.9_1__2020-01-01_00-00-00.log"));
    EXPECT_EQ(first[12], "29 00 00");

    // The blob the host left, exactly as sent, readable by the user alone.
    const std::string blobFile = home.path() + "/.Talvora/127.0.0.1.dat";
    struct stat info2 {};
    ASSERT_EQ(::stat(blobFile.c_str(), &info2), 0);
    EXPECT_EQ(info2.st_mode & 0777, 0600u);

    // The client's own log, renamed for this host and user, holds the connection
    // time and the close code.
    const std::string log = logText(home.logs(), "Talvora_u_127.0.0.1_2__");
    EXPECT_NE(log.find("Connection time from the host: "), std::string::npos) << log;
    const std::string closeLine = std::string("Received a close request from the host with status code ") +
                                  (reconnect ? "109." : "102.");
    EXPECT_NE(log.find(closeLine), std::string::npos) << log;
    // Neither the session key nor a credential blob is written down, in any form.
    std::string keyHex = key;
    keyHex.erase(std::remove(keyHex.begin(), keyHex.end(), '.'), keyHex.end());
    std::string keyLower = keyHex;
    for (char& ch : keyLower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    std::string keySpaced = key;
    std::replace(keySpaced.begin(), keySpaced.end(), '.', ' ');
    for (const std::string& secret : {std::string("\xDE\xAD\xBE\xEF"), std::string("DEADBEEF"),
                                      std::string("DE AD BE EF"), keyHex, keyLower, keySpaced})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;

    const std::vector<ScriptedUI::ShownBox> boxes = ui.boxes();
    if (!reconnect) {
        if (std::string(GetParam()) == "hold") {
            EXPECT_TRUE(endedWhileHeld);
        }
        EXPECT_EQ(first[13], "2 01");
        EXPECT_EQ(first.back(), "close me");
        // The close code reaches the user, and the program ends without reconnecting.
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].box.message, "The host has reached its maximum number of users. Try again later.");
        // A box without a title of its own gets the shell's default one.
        EXPECT_EQ(boxes[0].box.title, "Warning");
        EXPECT_TRUE(ui.reconnectBoxes().empty());
        EXPECT_EQ(host.count("new Veltrane::TQP::Server"), 1u);
        EXPECT_EQ(TempHome::read(blobFile), std::string("\x04\x00\x00\x00\xDE\xAD\xBE\xEF", 8));
        return;
    }

    // The drop: the client reconnects and presents the same session and key.
    EXPECT_EQ(first[13], "drop me");
    ASSERT_FALSE(ui.reconnectBoxes().empty());
    EXPECT_EQ(ui.reconnectBoxes()[0].text, "The connection to 127.0.0.1 was dropped. Trying to reconnect...");
    const std::vector<std::string> second = linesOf(host, "script 2 ");
    ASSERT_EQ(second.size(), 5u) << ::testing::PrintToString(host.events());
    const std::string again = second[0];
    EXPECT_EQ(field(again, "number"), "4242");
    EXPECT_EQ(field(again, "reconnect"), "77");
    EXPECT_EQ(field(again, "server"), "100000002");
    EXPECT_EQ(field(again, "flags"), "1");
    EXPECT_EQ(field(again, "key"), key);
    // The cached blob is announced in the capabilities.
    EXPECT_EQ(field(again, "caps"), "40000640");
    EXPECT_EQ(second[1], "5 01");
    EXPECT_EQ(second[2], "7 04 DE AD BE EF 00");  // the blob of the first connection
    EXPECT_EQ(second[3], "2 01");
    EXPECT_EQ(second[4], "close me");
    // A close code while reconnecting shows nothing, and ends the program.
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(host.count("new Veltrane::TQP::Server"), 2u);
}

INSTANTIATE_TEST_SUITE_P(Scripts, SessionEndToEndTest, ::testing::Values("close", "hold", "reconnect"));

}  // namespace
