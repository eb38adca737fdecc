#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "CS_ProgramMonitor.h"
#include "CS_RCPtr.h"
#include "TestHostTree.h"
#include "WideFormat.h"
#include "printing/ZePrintClient.h"

namespace zvtest {

// One situation as a component recorded it; messages are situation 3020 with their text.
struct PrintRecord {
    uint32_t flags;
    uint32_t module;
    int situation;
    std::wstring text;
    bool operator==(const PrintRecord& o) const {
        return flags == o.flags && module == o.module && situation == o.situation && text == o.text;
    }
};
std::ostream& operator<<(std::ostream& out, const PrintRecord& r);

// Keeps every situation recorded through it, then records it as the plain monitor does.
class RecordingMonitor : public CS_ProgramMonitor {
public:
    int respondToSituation(uint32_t flags, uint32_t module, int situation, const wchar_t* format,
                           veltrane::FormatArgs args) override;
    using CS_ProgramMonitor::respondToSituation;
    std::vector<PrintRecord> take();

private:
    std::mutex m_mutex;
    std::vector<PrintRecord> m_records;
};

// Request arguments as they travel, encoded here on their own: bool bytes,
// 16-bit big-endian string lengths with the text, compact ints.
class PrintArgs {
public:
    PrintArgs& boolean(bool v);
    PrintArgs& str(const std::string& text);
    PrintArgs& opt(const std::optional<std::string>& text);
    PrintArgs& i(int32_t v);
    PrintArgs& raw(const std::string& bytes);
    const std::vector<uint8_t>& bytes() const { return m_bytes; }

private:
    std::vector<uint8_t> m_bytes;
};

// The fields of a start request that tests vary.
struct PrintJobArgs {
    std::string id = "j1";
    std::optional<std::string> target = std::string("queue");
    std::string title = "Title";
    int32_t action = 1;
    int32_t format = 1;
    int32_t streaming = 0;
    int32_t copies = 1;
};

// A revision-4 start request.
std::vector<uint8_t> startJobArgs(const PrintJobArgs& job);
std::vector<uint8_t> writeJobArgs(const std::string& id, const std::string& data);
std::vector<uint8_t> endJobArgs(const std::string& id);
// A string literal with its NUL bytes: bytesOf("a\0b") has three bytes.
template <size_t N>
std::string bytesOf(const char (&literal)[N]) {
    return std::string(literal, N - 1);
}

// A printing component under the client root of an in-memory tree, with its
// host half "Test::PrintHost" of the given class revision (none: unknown) and
// a recording monitor of its own.
class PrintTestTree {
public:
    static constexpr const wchar_t* kHostHalf = L"Test::PrintHost";

    PrintTestTree(const CS_RCPtr<ZePrintClient*>& component, std::optional<int> hostRevision = 4);
    ~PrintTestTree();

    std::vector<uint8_t> send(CS_RequestId id, const std::vector<uint8_t>& args);
    // Hex of the end request's reply carrying result.
    std::string reply(int32_t result) const;
    // Sends the end request; hex of the reply.
    std::string end(const std::string& id);

    TestHostTree tree;
    CS_RCPtr<RecordingMonitor*> monitor;
    CS_RCPtr<ZePrintClient*> component;
};

}  // namespace zvtest
