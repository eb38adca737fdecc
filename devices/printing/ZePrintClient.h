#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "CS_Component.h"
#include "CS_ProgramMonitor.h"
#include "TObjectMap.h"
#include "UTL_String.h"
#include "printing/ClientPrintJob.h"

class CS_InRequest;

// The client half of the printing component: keeps the host's print jobs by
// id, collects their data and, at the end of each, prints, opens or saves it.
// The platform work is left to the five operations a back end supplies.
class ZePrintClient : public CS_Component {
public:
    static constexpr const wchar_t* kClassName = L"Veltrane::TQP::PrintClient";
    // The module value of the component's diagnostics.
    static constexpr uint32_t kModule = 0x80020000u;
    static constexpr uint32_t kMapModule = 0x80080000u;
    static constexpr uint32_t kFailureFlags = 0x4000000au;
    static constexpr uint32_t kRemoveFailureFlags = 0x4000000cu;
    static constexpr uint32_t kFrameFlags = 0x40000008u;
    static constexpr uint32_t kCaughtFlags = 10u;
    enum : CS_RequestId { kStartJob = 1, kWriteJob = 2, kEndJob = 3 };
    // A time limit below this (or none) becomes kDefaultTimeLimit.
    static constexpr int32_t kMinimumTimeLimit = 1000;
    static constexpr int32_t kDefaultTimeLimit = 120000;

    ZePrintClient();
    ~ZePrintClient() override;

    // Every request reaches it, the framework's own ids too; only 1, 2 and 3
    // are handled, the rest are read past without a reply.
    void processRequest(CS_InRequest& request) override;
    using CS_Component::processRequest;

    // The platform operations.
    virtual int beginRawJob(ClientPrintJob* job) = 0;
    // No data with length 0 writes the job's whole collected data.
    virtual int writeRawJob(ClientPrintJob* job, const uint8_t* data, size_t length) = 0;
    virtual int endRawJob(ClientPrintJob* job) = 0;
    virtual int openJobFile(ClientPrintJob* job) = 0;
    virtual int printPdfJob(ClientPrintJob* job) = 0;

    // The job under the id; null when there is none (for tests and back ends).
    std::shared_ptr<ClientPrintJob> findJob(const UTL_String& jobId);
    size_t jobCount() const { return m_jobs.size(); }

protected:
    void onStartJob(CS_InRequest& request);
    void onWriteJob(CS_InRequest& request);
    void onEndJob(CS_InRequest& request);
    int ProcessJob(ClientPrintJob* job);
    // Writes the job's data to its file: for a save job into the user's
    // download folder, for any other into the private temporary folder, where
    // the target becomes the file's path. False on any failure (recorded).
    bool SaveJob(ClientPrintJob* job);
    // The folder save jobs write into; false when there is none. The base
    // takes $HOME/Downloads.
    virtual bool getDownloadFolder(std::string& folder);

    // Records a failure message and the method's frame, then flushes.
    template <class... A>
    void fail(const wchar_t* frame, uint32_t flags, uint32_t module, const wchar_t* format, const A&... a);
    void recordFrame(const wchar_t* frame);

private:
    typedef TObjectMap<UTL_String, std::shared_ptr<ClientPrintJob>> JobMap;

    bool saveToTemporaryFolder(ClientPrintJob* job, int& fd, std::string& path);
    bool saveToDownloadFolder(ClientPrintJob* job, int& fd, std::string& path);
    // Reads and drops count bytes of the request.
    static void skipBytes(CS_InRequest& request, int32_t count);
    // A caught exception, recorded as the component records failures.
    void recordCaught(const wchar_t* frame);

    JobMap m_jobs;
};

template <class... A>
void ZePrintClient::fail(const wchar_t* frame, uint32_t flags, uint32_t module, const wchar_t* format,
                         const A&... a) {
    CS_RCPtr<CS_ProgramMonitor*> monitor = getProgramMonitor();
    if (CS_ProgramMonitor* m = monitor.get()) {
        m->message(flags, module, format, a...);
        m->message(kFrameFlags, kModule, frame);
        m->flush();
    }
}
