#pragma once

#include <string>
#include <vector>

#include "printing/PrintBackEnd.h"
#include "printing/ZePrintClient.h"

// The printing component the class object makes: raw data goes to "lpr"
// through a pipe, a PDF job is saved and submitted to the printing system, an
// open job is saved and handed to "xdg-open". Every command gets an argument
// vector; no host text reaches a command interpreter.
class ZePrintClientUnix : public ZePrintClient {
public:
    // Copies of a PDF job are submitted one by one; more than this fails the job.
    static constexpr int32_t kMaxPdfCopies = 999;
    static constexpr const char* kPdfType = "application/pdf";
    // How long an open job waits for the opener's answer.
    static constexpr uint32_t kOpenerWaitMs = 5000;

    explicit ZePrintClientUnix(PrintBackEnd backEnd);
    ~ZePrintClientUnix() override;

    int beginRawJob(ClientPrintJob* job) override;
    int writeRawJob(ClientPrintJob* job, const uint8_t* data, size_t length) override;
    // 1 when lpr took every byte and ended with status 0; else 0.
    int endRawJob(ClientPrintJob* job) override;
    // xdg-open's wait status (0 when it still runs after kOpenerWaitMs); -1
    // when the job holds no PDF or was not saved.
    int openJobFile(ClientPrintJob* job) override;
    int printPdfJob(ClientPrintJob* job) override;

    // The lpr arguments of a raw job.
    static std::vector<std::string> lprArguments(const ClientPrintJob& job);

protected:
    // "xdg-user-dir DOWNLOAD" when it names a folder of its own, else the base's.
    bool getDownloadFolder(std::string& folder) override;

private:
    PrintBackEnd m_backEnd;
};
