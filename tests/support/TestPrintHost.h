#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "CS_Class.h"
#include "CS_Component.h"

namespace zvtest {

// The fields of a start request; an absent string travels as a false bool.
struct PrintJobFields {
    std::optional<std::wstring> jobId;
    std::optional<std::wstring> target;
    std::optional<std::wstring> title;
    std::optional<std::wstring> additionalText;
    int32_t action = 1;
    int32_t option = 0;
    int32_t dataFormat = 1;
    int32_t streaming = 0;
    int32_t copies = 1;
    // Sent by hosts of revision 2 and above, 3 and above, 4 and above.
    std::optional<std::wstring> extraText;
    int32_t timeLimit = 0;
    int32_t extraOption = 0;
};

// The host's half of the printing component: it sends a job's start, its data
// in pieces and its end, whose answer it waits for. Its class version's
// revision says which optional start fields it sends.
class TestPrintHost : public CS_Component {
public:
    static constexpr const wchar_t* kClassName = L"Test::PrintHost";

    explicit TestPrintHost(int revision) : m_revision(revision) {}

    void startJob(const PrintJobFields& job);
    void writeJob(const std::wstring& jobId, const std::vector<uint8_t>& data);
    // The end's answer; throws when none came within timeoutMs.
    int32_t endJob(const std::wstring& jobId, uint32_t timeoutMs);

private:
    int m_revision;
};

// The class object of the host half, version 4.0.revision.0.
class TestPrintHostClass : public CS_Class {
public:
    explicit TestPrintHostClass(int revision);
    CS_ComponentNode* newInstance() override;
    bool release(CS_ComponentNode* component) override;

private:
    int m_revision;
};

}  // namespace zvtest
