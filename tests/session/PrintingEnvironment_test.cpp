/*
 * Checks how GetPrintingEnvironment fills its record from a list of printers and how the client id
 * is kept in a file. ListedPrinters supplies a fixed list, and a RecordingMonitor set for the
 * whole process collects the messages. The id test works in a temporary home: it asks twice for
 * the same id, then damages the file and expects a new one.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "ClientPrintingEnvironment.h"
#include "PrintTestTree.h"
#include "TempHome.h"
#include "printing/PrinterSource.h"

using namespace zvtest;

namespace {

class ListedPrinters : public PrinterSource {
public:
    ListedPrinters(bool available, std::vector<PrinterInfo> printers)
        : m_available(available), m_printers(std::move(printers)) {}
    bool listPrinters(std::vector<PrinterInfo>& out) override {
        // The list is handed over even when the source reports that it has none, so the return
        // value alone tells the two apart.
        out = m_printers;
        return m_available;
    }

private:
    bool m_available;
    std::vector<PrinterInfo> m_printers;
};

}  // namespace

TEST(PrintingEnvironment, PrintersFromTheSource) {
    struct Case {
        const char* name;
        bool available;
        std::vector<PrinterInfo> printers;
        // Expected in the order of the environment's map, sorted by name: the second case lists b
        // before a and gets a, b.
        std::vector<std::string> names;
        std::string defaultName;
        // A single nameless printer makes the whole call return false, yet the others are still
        // added: the last case ends with p and a count of 1.
        bool ok;
        std::wstring message;
    } cases[] = {
        {"no list", false, {}, {}, "", true, L""},
        {"two", true, {{"b", false, "HP"}, {"a", false, "Canon"}}, {"a", "b"}, "", true, L""},
        {"a default one", true, {{"a", false, "HP"}, {"d", true, "Epson"}}, {"a", "d"}, "d", true, L""},
        {"one without a name",
         true,
         {{"", false, "Brother"}, {"p", false, "HP"}},
         {"p"},
         "",
         false,
         L"Failed to add a printer to the client map because it does not have a name. Driver: Brother"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempHome home;
        CS_RCPtr<RecordingMonitor*> monitor(new RecordingMonitor());
        // The former monitor is held here and put back right after the call, so later messages do
        // not go to this case's recorder.
        CS_RCPtr<CS_ProgramMonitor> previous = CS_ProgramMonitor::setProcessMonitor(monitor.get());
        ListedPrinters source(c.available, c.printers);
        ClientPrintingEnvironment env;
        EXPECT_EQ(GetPrintingEnvironment(&env, &source), c.ok);
        CS_ProgramMonitor::setProcessMonitor(previous.get());
        EXPECT_EQ(env.filled, 1);
        EXPECT_EQ(std::string(env.osName.getChars()), "Macintosh");
        EXPECT_EQ(env.clientId.length(), 36u);
        EXPECT_EQ(env.printerCount, static_cast<int32_t>(c.names.size()));
        std::vector<std::string> names;
        for (const auto& entry : env.printers) {
            names.push_back(entry.first);
            EXPECT_EQ(std::string(entry.second->printProcessor.getChars()), "winprint");
            EXPECT_EQ(std::string(entry.second->dataType.getChars()), "RAW");
            EXPECT_EQ(std::string(entry.second->portName.getChars()), "LPT1");
        }
        EXPECT_EQ(names, c.names);
        EXPECT_EQ(std::string(env.defaultPrinterName.getChars()), c.defaultName);
        // True from the start when no message is expected; the records then do not matter.
        bool found = c.message.empty();
        for (const PrintRecord& r : monitor.get()->take()) found = found || r.text == c.message;
        EXPECT_TRUE(found);
    }
}

TEST(PrintingEnvironment, ClientIdStaysAcrossRuns) {
    // The id file lies below the home directory, so the test brings its own.
    TempHome home;
    const std::string first = getClientID().getChars();
    ASSERT_EQ(first.size(), 36u);
    EXPECT_EQ(std::string(getClientID().getChars()), first);
    const std::string file = home.path() + "/.Talvora/ClientID.dat";
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Four bytes of length and the 36 characters of the id.
    EXPECT_EQ(st.st_size, 40);

    struct Case {
        const char* name;
        std::string content;
    } broken[] = {
        {"three bytes", "abc"},
        {"length beyond the file", std::string("\xFF\xFF\xFF\x7F", 4) + "abcd"},
    };
    for (const Case& c : broken) {
        SCOPED_TRACE(c.name);
        // The temporary stream is closed at the end of this statement, so the content is in the
        // file before getClientID reads it.
        std::ofstream(file, std::ios::binary | std::ios::trunc) << c.content;
        const std::string made = getClientID().getChars();
        EXPECT_EQ(made.size(), 36u);
        EXPECT_NE(made, first);
        ASSERT_EQ(stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_size, 40);  // rewritten
    }
}
