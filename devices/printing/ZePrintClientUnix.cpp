/*
 * Prints and opens a session's jobs with the system's commands and print service. A raw job
 * streams: beginRawJob starts lpr and keeps its pipe in the job, writeRawJob feeds it, and
 * endRawJob closes it and gives the verdict; the three share rawPipe and the failed mark. PDF and
 * open jobs go through a file instead: SaveJob writes it and leaves its path in job->target. The
 * download folder comes from xdg-user-dir, with the base class as fallback.
 */
#include "printing/ZePrintClientUnix.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "TimeScale.h"
#include "printing/PrintFiles.h"

namespace {

// Bytes of 0x80 and above become "-", so the queue sees plain ASCII.
std::string asciiArgument(const std::string& text) {
    // The change is made byte by byte, so a UTF-8 letter of two bytes turns into two dashes.
    std::string out = text;
    for (char& c : out)
        if (static_cast<unsigned char>(c) >= 0x80) c = '-';
    return out;
}

// Flushed per line, because stdout is buffered when it is not a terminal and the text would
// otherwise appear late.
void say(const char* text) {
    std::fputs(text, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace

ZePrintClientUnix::ZePrintClientUnix(PrintBackEnd backEnd) : m_backEnd(std::move(backEnd)) {}

ZePrintClientUnix::~ZePrintClientUnix() = default;

// Two copies of "Plan" for the printer "office" give lpr, -#2, -l, -C, Plan, -Poffice. The first
// entry is the program name.
std::vector<std::string> ZePrintClientUnix::lprArguments(const ClientPrintJob& job) {
    std::vector<std::string> argv;
    argv.push_back("lpr");
    // A count of 1 or less leaves the option out, and lpr then prints one copy.
    if (job.copies > 1) argv.push_back("-#" + std::to_string(job.copies));
    // The data is already in the printer's language, so lpr must pass it on unfiltered.
    argv.push_back("-l");
    argv.push_back("-C");
    argv.push_back(job.title.getChars());
    // The name shares an argument with -P, so a name that starts with a dash is not read as an
    // option.
    argv.push_back(std::string("-P") + job.target.getChars());
    for (std::string& a : argv) a = asciiArgument(a);
    return argv;
}

// A second call for a job that still has its pipe starts nothing and answers 1. The failed mark is
// only ever set here, not cleared.
int ZePrintClientUnix::beginRawJob(ClientPrintJob* job) {
    if (job == nullptr) return 0;
    if (job->rawPipe) return 1;
    if (m_backEnd.commands) job->rawPipe = m_backEnd.commands->startWithInput(lprArguments(*job));
    // A job without a pipe cannot end as printed.
    if (!job->rawPipe) job->failed = true;
    return job->rawPipe ? 1 : 0;
}

// Answers the bytes written, or 0 for both an empty write and a failure; only the failure sets the
// job's failed mark.
int ZePrintClientUnix::writeRawJob(ClientPrintJob* job, const uint8_t* data, size_t length) {
    if (job == nullptr) return 0;
    if (!job->rawPipe) {
        job->failed = true;
        return 0;
    }
    // Null with length 0 asks for the job's own buffer to be sent.
    if (data == nullptr && length == 0) {
        data = job->data();
        length = job->length();
    }
    if (length == 0) return 0;
    // A failed write ends lpr at once. With the pipe gone, later writes stop at the check above
    // and endRawJob answers 0.
    if (!job->rawPipe->write(data, length)) {
        job->failed = true;
        job->rawPipe->finish();
        job->rawPipe.reset();
        return 0;
    }
    return static_cast<int>(length);
}

int ZePrintClientUnix::endRawJob(ClientPrintJob* job) {
    if (job == nullptr) return 0;
    // Stays -1 when there is no pipe to finish, so a job that was not begun cannot count as
    // printed.
    int status = -1;
    if (job->rawPipe) {
        status = job->rawPipe->finish();
        job->rawPipe.reset();
    }
    return !job->failed && status == 0 ? 1 : 0;
}

int ZePrintClientUnix::openJobFile(ClientPrintJob* job) {
    if (job == nullptr) return -1;
    // The opener picks its program from the content: only PDF data may reach it.
    if (!job->beginsWithPdfMark()) {
        fail(L"Stack Trace: ZePrintClient::openJobFile()", kFailureFlags, kModule,
             L"Print job to open is not a PDF document: %s", job->jobId.getWideChars());
        return -1;
    }
    // SaveJob must come first: the opener is given job->target, which names the file only after
    // the save.
    if (!SaveJob(job)) return -1;
    if (!m_backEnd.commands) return -1;
    // The file stays: the viewer reads it after the opener has returned. An
    // opener that stays with its viewer must not hold up the session.
    return m_backEnd.commands->runFor({"xdg-open", job->target.getChars()},
                                      veltrane::TimeScale::scaled(kOpenerWaitMs));
}

// Submits to the printer named by job->target. The list, the copy limit and the save are checked
// in that order, so a job refused early leaves no file behind.
int ZePrintClientUnix::printPdfJob(ClientPrintJob* job) {
    if (job == nullptr) {
        say("CPJ is NULL");
        return 0;
    }
    std::vector<PrinterInfo> printers;
    if (!m_backEnd.printers || !m_backEnd.printers->listPrinters(printers)) {
        say("Printer list is NULL");
        return 0;
    }
    if (job->copies > kMaxPdfCopies) {
        fail(L"Stack Trace: ZePrintClient::printPdfJob()", kFailureFlags, kModule,
             L"Too many copies of print job %s: %d", job->jobId.getWideChars(), job->copies);
        return 0;
    }
    // Read before SaveJob, which replaces the printer name in job->target with the path of the
    // file.
    const std::string printerName = job->target.getChars();
    if (!SaveJob(job)) return 0;
    const std::string path = job->target.getChars();
    // From here on no branch returns early, so the unlink at the end removes the file also when
    // nothing was submitted.
    int result = 0;
    const PrinterInfo* match = nullptr;
    for (const PrinterInfo& p : printers) {
        // The names must be equal to the letter, upper and lower case included.
        if (p.name == printerName) {
            match = &p;
            break;
        }
    }
    if (match == nullptr) {
        say("No matching printer found");
        // The first line shows the last printer of the list, the second the name that was looked
        // for.
        std::printf("printerName: %s\n", printers.empty() ? "" : printers.back().name.c_str());
        std::printf("completionLocation: %s\n", printerName.c_str());
        std::fflush(stdout);
    } else if (!m_backEnd.submitter) {
        say("Failed to get mime types");
    } else {
        switch (m_backEnd.submitter->supportsFormat(match->name, kPdfType)) {
            case PdfSubmitter::Support::Unknown:
                say("Failed to get mime types");
                break;
            case PdfSubmitter::Support::NotSupported:
                std::printf("Mime type %s isn't supported by the printer\n", kPdfType);
                std::fflush(stdout);
                break;
            case PdfSubmitter::Support::Supported:
                // The result is 1 once a single copy was accepted; a count of 0 or less submits
                // nothing and leaves it 0.
                for (int32_t copy = 0; copy < job->copies; ++copy)
                    if (m_backEnd.submitter->submitFile(match->name, path, job->title.getChars(), kPdfType))
                        result = 1;
                break;
        }
    }
    // The printing system has its own copy once it accepted the file.
    ::unlink(path.c_str());
    return result;
}

bool ZePrintClientUnix::getDownloadFolder(std::string& folder) {
    std::string output;
    if (m_backEnd.commands && m_backEnd.commands->readOutput({"xdg-user-dir", "DOWNLOAD"}, output, 4096)) {
        while (!output.empty() && (output.back() == '\n' || output.back() == '/')) output.pop_back();
        // Both paths lose their trailing slashes before they are compared, so "/home/u/" from the
        // command equals a HOME of "/home/u". Without HOME the comparison cannot match and the
        // folder is taken.
        const char* home = std::getenv("HOME");
        std::string homeText = home != nullptr ? home : "";
        while (!homeText.empty() && homeText.back() == '/') homeText.pop_back();
        // Without a download folder of its own xdg-user-dir names the home folder.
        if (!output.empty() && output[0] == '/' && output != homeText &&
            printfiles::ensureFolder(output, folder))
            return true;
    }
    // Reached when the command failed, gave no absolute path, named the home folder, or the folder
    // could not be ensured.
    return ZePrintClient::getDownloadFolder(folder);
}
