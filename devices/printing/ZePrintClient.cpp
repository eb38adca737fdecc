/*
 * Takes print jobs from the host through three requests: start files a job under its id, write
 * adds data to it, end finishes it, removes it and sends the only reply, one integer. A job with
 * streaming 1 passes its data straight to the raw operations as it arrives; any other collects it
 * in the job's buffer until ProcessJob chooses by action and format. The handlers consume
 * announced data even when they can't use it, so that the channel stays in step. Exceptions are
 * recorded with the frame of the method that caught them.
 */
#include "printing/ZePrintClient.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "CS_Channel.h"
#include "CS_Exception.h"
#include "CS_InRequest.h"
#include "CS_OutRequest.h"
#include "CS_ProgramMonitor.h"
#include "CS_Situations.h"
#include "CS_Version.h"
#include "Logger.h"
#include "MACOSXUtil.h"
#include "printing/PrintFiles.h"

namespace {

constexpr const wchar_t* kStartFrame = L"Stack Trace: ZePrintClient::onStartJob()";
constexpr const wchar_t* kWriteFrame = L"Stack Trace: ZePrintClient::onWriteJob()";
constexpr const wchar_t* kEndFrame = L"Stack Trace: ZePrintClient::onEndJob()";
constexpr const wchar_t* kProcessFrame = L"Stack Trace: ZePrintClient::ProcessJob()";
constexpr const wchar_t* kSaveFrame = L"Stack Trace: ZePrintClient::SaveJob()";
constexpr const wchar_t* kRequestFrame = L"Stack Trace: ZePrintClient::processRequest()";

// Data requests are read in pieces of this size.
constexpr int32_t kChunk = 256 * 1024;

// A "bool, str" pair: the string only when the bool is true.
UTL_String readOptionalString(CS_InRequest& request) {
    if (!request.getChannel()->readBoolean()) return UTL_String("");
    return UTL_String(request.readString());
}

// A write may take fewer bytes than asked: of 100000 bytes, a first result of 60000 leaves 40000
// to be written from offset 60000. An interrupted call is simply repeated, and a result of 0 is
// reported as ENOSPC so that the loop ends with an error to record.
bool writeAll(int fd, const uint8_t* data, size_t length, int& error) {
    size_t done = 0;
    while (done < length) {
        ssize_t n = ::write(fd, data + done, length - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = errno;
            return false;
        }
        if (n == 0) {
            error = ENOSPC;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

ZePrintClient::ZePrintClient() : m_jobs(1) {}

ZePrintClient::~ZePrintClient() = default;

std::shared_ptr<ClientPrintJob> ZePrintClient::findJob(const UTL_String& jobId) {
    std::shared_ptr<ClientPrintJob> job;
    m_jobs.find(jobId, job);
    return job;
}

void ZePrintClient::recordFrame(const wchar_t* frame) {
    CS_RCPtr<CS_ProgramMonitor*> monitor = getProgramMonitor();
    if (CS_ProgramMonitor* m = monitor.get()) {
        m->message(kFrameFlags, kModule, frame);
        m->flush();
    }
}

// Call this only from within a catch block: the bare throw raises the current exception again to
// learn its type, and with none active it would terminate the process. The monitor that record
// returns is the one that gets the frame message.
void ZePrintClient::recordCaught(const wchar_t* frame) {
    CS_RCPtr<CS_ProgramMonitor*> monitor = getProgramMonitor();
    try {
        throw;
    } catch (const CS_Exception& e) {
        monitor = e.record(kCaughtFlags, kModule, monitor);
    } catch (...) {
        if (CS_ProgramMonitor* m = monitor.get())
            m->respondToSituation(kFailureFlags, kModule, CS_ERR_UNKNOWN_EXCEPTION);
    }
    if (CS_ProgramMonitor* m = monitor.get()) {
        m->message(kFrameFlags, kModule, frame);
        m->flush();
    }
}

void ZePrintClient::processRequest(CS_InRequest& request) {
    try {
        switch (request.getRequestId()) {
            case kStartJob:
                onStartJob(request);
                break;
            case kWriteJob:
                onWriteJob(request);
                break;
            case kEndJob:
                onEndJob(request);
                break;
            default:
                // The framework's ids and unknown ones alike: no reply.
                break;
        }
    } catch (...) {
        recordCaught(kRequestFrame);
    }
    // Ending the request has its own try, so it happens even when a handler threw. For an end-job
    // request onEndJob has ended it already, before its reply.
    try {
        request.end();
    } catch (...) {
        recordCaught(kRequestFrame);
    }
}

// Reads the fields in the order the host sends them, so no read may be moved or left out. The job
// enters the map only after all of them have arrived; a read that throws leaves no half-filled job
// behind.
void ZePrintClient::onStartJob(CS_InRequest& request) {
    try {
        CS_RCPtr<CS_Channel*> channel = request.getChannel();
        std::shared_ptr<ClientPrintJob> job = std::make_shared<ClientPrintJob>();
        job->jobId = readOptionalString(request);
        job->target = readOptionalString(request);
        job->title = readOptionalString(request);
        job->additionalText = readOptionalString(request);
        job->action = channel->readInt();
        job->option = channel->readInt();
        job->dataFormat = channel->readInt();
        job->streaming = channel->readInt();
        int32_t copies = channel->readInt();
        job->copies = copies > 0 ? copies : 1;

        CS_Version version;
        bool known = false;
        try {
            known = getRemoteClassVersion(version);
        } catch (...) {
            known = false;
        }
        // Without the host's version it is unknown which optional fields follow, so the job is
        // dropped here and later writes for its id find nothing.
        if (!known) {
            CS_RCPtr<CS_ProgramMonitor*> monitor = getProgramMonitor();
            if (CS_ProgramMonitor* m = monitor.get())
                m->respondToSituation(kFailureFlags, kModule, CS_ERR_INVALID_STATE);
            recordFrame(kStartFrame);
            return;
        }
        // Later revisions append fields: 2 sends extraText, 3 adds timeLimit, and 4 adds
        // extraOption.
        const int revision = version.getRevision();
        if (revision > 1) job->extraText = readOptionalString(request);
        if (revision >= 3) job->timeLimit = channel->readInt();
        if (revision > 3) job->extraOption = channel->readInt();
        // Both a sent value such as 500 and the 0 left by an older host end up as 120000.
        if (job->timeLimit < kMinimumTimeLimit) job->timeLimit = kDefaultTimeLimit;

        if (!m_jobs.insert(job->jobId, job)) {
            fail(kStartFrame, kFailureFlags, kMapModule, L"Failed to add print job to map: %s",
                 job->jobId.getWideChars());
            return;
        }
        // Opening the pipe comes after the insert, so a job the map refused never starts a
        // command.
        if (job->streaming == 1) beginRawJob(job.get());
    } catch (...) {
        recordCaught(kStartFrame);
    }
}

void ZePrintClient::skipBytes(CS_InRequest& request, int32_t count) {
    CS_RCPtr<CS_Channel*> channel = request.getChannel();
    // One buffer of at most kChunk is reused: 600000 bytes are read as 262144, 262144 and 75712.
    std::vector<uint8_t> sink(static_cast<size_t>(count < kChunk ? count : kChunk));
    while (count > 0) {
        int32_t piece = count < kChunk ? count : kChunk;
        channel->readFully(sink.data(), 0, piece);
        count -= piece;
    }
}

void ZePrintClient::onWriteJob(CS_InRequest& request) {
    try {
        CS_RCPtr<CS_Channel*> channel = request.getChannel();
        UTL_String jobId = readOptionalString(request);
        int32_t count = channel->readInt();
        // A count of 0 announces no bytes, so there is nothing to skip before returning.
        if (count == 0) {
            fail(kWriteFrame, kFailureFlags, kModule, L"Received empty print job data: %s",
                 jobId.getWideChars());
            return;
        }
        if (count < 0) {
            // The rest of the request cannot be told apart from what follows it.
            fail(kWriteFrame, kFailureFlags, kModule, L"Received print job data of length %d: %s", count,
                 jobId.getWideChars());
            return;
        }
        std::shared_ptr<ClientPrintJob> job;
        if (!m_jobs.find(jobId, job)) {
            skipBytes(request, count);
            fail(kWriteFrame, kFailureFlags, kModule, L"Failed to look up print job: %s",
                 jobId.getWideChars());
            return;
        }
        if (!job) {
            skipBytes(request, count);
            fail(kWriteFrame, kFailureFlags, kModule, L"Print job structure is empty: %s",
                 jobId.getWideChars());
            return;
        }
        // The result of writeRawJob is not looked at here: reading goes on to the full count even
        // after a failed write, or the remaining data would be left in the request.
        if (job->streaming == 1) {
            std::vector<uint8_t> piece(static_cast<size_t>(count < kChunk ? count : kChunk));
            int32_t left = count;
            while (left > 0) {
                int32_t n = left < kChunk ? left : kChunk;
                channel->readFully(piece.data(), 0, n);
                writeRawJob(job.get(), piece.data(), static_cast<size_t>(n));
                left -= n;
            }
            return;
        }
        // A job that already failed takes no more data, but its bytes must still be read off the
        // channel.
        if (job->failed) {
            skipBytes(request, count);
            return;
        }
        // The buffer grows with the bytes that actually arrive, not with the count announced.
        const uint32_t before = job->length();
        // The subtraction can't wrap, as extend keeps the length within kMaxData. With 100 bytes
        // of room and a count of 200, fits is false, the loop never runs and all 200 bytes are
        // skipped below.
        const bool fits = static_cast<size_t>(count) <= ClientPrintJob::kMaxData - before;
        int32_t left = count;
        try {
            while (fits && left > 0) {
                const int32_t piece = left < kChunk ? left : kChunk;
                uint8_t* room = job->extend(static_cast<size_t>(piece));
                if (room == nullptr) break;
                channel->readFully(room, 0, piece);
                left -= piece;
            }
        } catch (...) {
            // extend counted the room before the read filled it. Going back to the length before
            // this request removes the unread bytes along with the pieces that did arrive, so the
            // job never holds part of a request.
            job->truncate(before);
            throw;
        }
        // Bytes are left over when the data would pass the limit or when extend got no memory. The
        // collected data is given up at once, and the failed flag makes ProcessJob answer 0.
        if (left > 0) {
            job->failed = true;
            job->clearData();
            fail(kWriteFrame, kFailureFlags, kModule, L"Print job data is too large: %s",
                 jobId.getWideChars());
            skipBytes(request, left);
        }
    } catch (...) {
        recordCaught(kWriteFrame);
    }
}

// Replies on every path that gets through the try block or its handler: an unknown id, an empty
// entry or an exception gives 0. The job's own result is sent only after the job was run and its
// removal attempted.
void ZePrintClient::onEndJob(CS_InRequest& request) {
    int32_t result = 0;
    try {
        CS_RCPtr<CS_Channel*> channel = request.getChannel();
        if (channel->readBoolean()) {
            UTL_String jobId(request.readString());
            std::shared_ptr<ClientPrintJob> job;
            if (!m_jobs.find(jobId, job)) {
                fail(kEndFrame, kFailureFlags, kModule, L"Failed to look up print job: %s",
                     jobId.getWideChars());
            } else if (!job) {
                fail(kEndFrame, kFailureFlags, kModule, L"Print job structure is empty: %s",
                     jobId.getWideChars());
            } else {
                // The request is ended before the job runs, which may take long; the call after
                // the try block serves the paths that never get here.
                request.end();
                result = job->streaming == 1 ? endRawJob(job.get()) : ProcessJob(job.get());
                if (!m_jobs.remove(jobId)) {
                    fail(kEndFrame, kRemoveFailureFlags, kModule, L"Failed to remove print job: %s",
                         jobId.getWideChars());
                }
            }
        }
    } catch (...) {
        recordCaught(kEndFrame);
        // An exception after the job ran, for instance from the removal, also turns its result
        // into 0.
        result = 0;
    }
    request.end();
    CS_OutRequest reply(request);
    reply.getChannel()->writeInt(result);
    reply.flush();
    reply.end();
}

int ZePrintClient::ProcessJob(ClientPrintJob* job) {
    try {
        if (job->failed) return 0;
        // Data announced as PDF that lacks the mark is handled as raw data, so a print job then
        // goes to the pipe instead of printPdfJob. An empty job keeps its format.
        if (job->dataFormat == ClientPrintJob::kPdf && job->length() > 0 && !job->beginsWithPdfMark())
            job->dataFormat = ClientPrintJob::kRawData;
        switch (job->action) {
            case ClientPrintJob::kSave:
                // SaveJob's result is not passed on: a save job answers 0 either way, and a
                // failure shows only in the monitor.
                SaveJob(job);
                return 0;
            case ClientPrintJob::kOpen:
                return openJobFile(job);
            case ClientPrintJob::kPrint:
                if (job->dataFormat == ClientPrintJob::kPdf) return printPdfJob(job);
                if (job->dataFormat == ClientPrintJob::kRawData) {
                    // A collected raw job runs through the same three operations as a streamed
                    // one, in one go; null with length 0 stands for the whole buffer.
                    beginRawJob(job);
                    writeRawJob(job, nullptr, 0);
                    return endRawJob(job);
                }
                return 0;
            default:
                return 0;
        }
    } catch (...) {
        recordCaught(kProcessFrame);
        return 0;
    }
}

bool ZePrintClient::getDownloadFolder(std::string& folder) {
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == 0) return false;
    return printfiles::ensureFolder(std::string(home) + "/Downloads", folder);
}

bool ZePrintClient::saveToTemporaryFolder(ClientPrintJob* job, int& fd, std::string& path) {
    char folder[1024];
    if (GetTempPath(sizeof(folder), folder) == 0) {
        // Writing to the printer name as a path would put a file wherever the host says.
        fail(kSaveFrame, kFailureFlags, kModule, L"Failed to get the temporary client path. %s",
             job->jobId.getWideChars());
        return false;
    }
    const std::string id = job->jobId.getChars();
    // No separator is put between folder and id, so the folder text has to end with one. The path
    // is built before the id is checked because the failure message shows it.
    path = std::string(folder) + id + ".pdf";
    // The id comes from the host and becomes a file name: "../x" contains a slash and is refused
    // with EINVAL before any file is touched.
    if (!printfiles::isPlainName(id)) {
        fail(kSaveFrame, kFailureFlags, kModule, L"Failed to create print job file: %s, error: %d",
             path.c_str(), EINVAL);
        return false;
    }
    int error = 0;
    // A file left by an earlier job with the same id is replaced, not numbered, so the name stays
    // predictable from the id.
    fd = printfiles::replaceExclusive(path, error);
    if (fd < 0) {
        fail(kSaveFrame, kFailureFlags, kModule, L"Failed to create print job file: %s, error: %d",
             path.c_str(), error);
        return false;
    }
    job->target = UTL_String(path.c_str());
    return true;
}

bool ZePrintClient::saveToDownloadFolder(ClientPrintJob* job, int& fd, std::string& path) {
    std::string folder;
    const std::string target = job->target.getChars();
    if (!getDownloadFolder(folder)) {
        fail(kSaveFrame, kFailureFlags, kModule, L"Failed to create print job file: %s, error: %d",
             target.c_str(), ENOENT);
        return false;
    }
    // Only the last part of the host's target counts; its folders are ignored. createUnique may
    // number the name, so path, not name, tells where the data went.
    const std::string name = printfiles::saveName(target, job->jobId.getChars());
    int error = 0;
    fd = printfiles::createUnique(folder, name, path, error);
    if (fd < 0) {
        fail(kSaveFrame, kFailureFlags, kModule, L"Failed to create print job file: %s, error: %d",
             (folder + "/" + name).c_str(), error);
        return false;
    }
    return true;
}

// The two helpers open the file and hand over its descriptor; when they return false there is
// nothing to close. From there on this method closes it and, unless all data was written, deletes
// the file.
bool ZePrintClient::SaveJob(ClientPrintJob* job) {
    try {
        int fd = -1;
        std::string path;
        if (job->action != ClientPrintJob::kSave) {
            if (!saveToTemporaryFolder(job, fd, path)) return false;
        } else {
            if (job->target.length() == 0) {
                fail(kSaveFrame, kFailureFlags, kModule,
                     L"Failed to save print job, completion location is empty.");
                return false;
            }
            if (!saveToDownloadFolder(job, fd, path)) return false;
        }
        int error = 0;
        // An empty job counts as not written: its new file is removed again and the message
        // carries error 0.
        bool written = job->length() > 0 && writeAll(fd, job->data(), job->length(), error);
        // The descriptor is closed in any case, but a close error counts only after a complete
        // write, so an earlier write error is not overwritten.
        if (::close(fd) != 0 && written) {
            error = errno;
            written = false;
        }
        if (!written) {
            // Only the file this job created goes; an incomplete file is of no use.
            ::unlink(path.c_str());
            fail(kSaveFrame, kFailureFlags, kModule, L"Failed to write print job data: %s, error: %d",
                 path.c_str(), error);
            return false;
        }
        if (job->action == ClientPrintJob::kSave)
            veltrane::logInfo(L"Saved print job %s to %s", job->jobId.getWideChars(), path.c_str());
        return true;
    } catch (...) {
        recordCaught(kSaveFrame);
        return false;
    }
}
