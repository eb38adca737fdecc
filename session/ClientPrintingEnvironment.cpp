/*
 * Gathers what the host is told about this client for printing: a lasting client id, the computer
 * name, a system name and the local printers. GetPrintingEnvironment fills the caller's object
 * step by step, so a failure can leave it partly filled. The id is kept in a small file, which
 * getClientID reads first and writes anew when it cannot be read. Trouble with the printer list
 * goes to the program monitor, while a failed id file is passed over quietly.
 */
#include "ClientPrintingEnvironment.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <uuid/uuid.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "CS_Exception.h"
#include "CS_ProgramMonitor.h"
#include "ClientSideCachedPassword_UNIX.h"
#include "printing/PrinterSource.h"

namespace {

constexpr uint32_t kModule = 0x80020000u;
constexpr uint32_t kFrameFlags = 0x40000008u;
constexpr uint32_t kNoNameFlags = 0x4000000cu;
// A client id is a 36-character UUID text; anything much longer is not one.
constexpr uint32_t kMaxIdLength = 4096;

// $HOME/.<product>/ClientID.dat, the folders made when missing; empty without HOME.
std::string idFilePath() {
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') return std::string();
    if (::mkdir(home, 0755) != 0 && errno != EEXIST) return std::string();
    bool hadBrander = false;
    std::string folder = std::string(home) + "/." + productFolderName(&hadBrander);
    if (!hadBrander) {
        if (CS_RCPtr<CS_ProgramMonitor> monitor = CS_ProgramMonitor::getProcessMonitor())
            monitor->respondToSituation(0x40000004u, 0x80000008u, 14702, L"%u", static_cast<uint32_t>(errno));
    }
    ::mkdir(folder.c_str(), 0700);
    // Whether the folder could be made is not reported here; if it is missing, opening the file
    // fails instead.
    return folder + "/ClientID.dat";
}

// read may deliver less than asked for, so the loop goes on until length bytes are in. An
// interrupted call is repeated; end of file before that point counts as failure.
bool readAll(int fd, void* out, size_t length) {
    auto* p = static_cast<uint8_t*>(out);
    while (length > 0) {
        ssize_t n = ::read(fd, p, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

// The counterpart of readAll: continues after a partial write and repeats an interrupted one.
bool writeAll(int fd, const void* bytes, size_t length) {
    auto* p = static_cast<const uint8_t*>(bytes);
    while (length > 0) {
        ssize_t n = ::write(fd, p, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

bool readClientIDFile(std::string& id) {
    const std::string path = idFilePath();
    if (path.empty()) return false;
    // O_NOFOLLOW refuses a link in place of the file, and O_CLOEXEC keeps the descriptor from
    // programs this process starts.
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = false;
    // The file holds a 4-byte length in the machine's own byte order, then the text without a
    // closing zero. A 36-character id makes 40 bytes; a length of 36 in a file of 30 bytes is
    // refused, as 36 + 4 exceeds 30.
    uint32_t length = 0;
    struct stat st {};
    // The length is held against the file's own size before anything is allocated.
    if (readAll(fd, &length, 4) && fstat(fd, &st) == 0 && length <= kMaxIdLength &&
        static_cast<uint64_t>(length) + 4 <= static_cast<uint64_t>(st.st_size)) {
        std::string text(length, '\0');
        if (length == 0 || readAll(fd, &text[0], length)) {
            // Set only after the whole text has arrived, so a failed read leaves the caller's
            // string as it was.
            id = text;
            ok = true;
        }
    }
    ::close(fd);
    return ok;
}

bool writeClientIDFile(const std::string& id) {
    const std::string path = idFilePath();
    if (path.empty()) return false;
    // The mode given to open counts only when the file is created; the fchmod after it brings an
    // existing file to 0600 too.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    ::fchmod(fd, 0600);
    const uint32_t length = static_cast<uint32_t>(id.size());
    // The length goes first. If the text is then cut short, the file is smaller than its length
    // claims and readClientIDFile refuses it.
    const bool ok = writeAll(fd, &length, 4) && writeAll(fd, id.data(), id.size());
    ::close(fd);
    return ok;
}

UTL_String getClientID() {
    try {
        std::string id;
        if (readClientIDFile(id)) return UTL_String(id.c_str());
        uuid_t uuid;
        uuid_generate_random(uuid);
        // A UUID text has 36 characters, plus the closing zero.
        char text[37];
        uuid_unparse(uuid, text);
        // The id is used even if it cannot be stored; without HOME each call therefore returns a
        // new one.
        writeClientIDFile(text);
        return UTL_String(text);
    } catch (...) {
        return UTL_String("0");
    }
}

UTL_String getComputerName() {
    char name[256] = {};
    // The last byte is held back and stays zero, because gethostname need not terminate a name it
    // had to cut.
    if (gethostname(name, sizeof name - 1) != 0) return UTL_String("");
    return UTL_String(name);
}

UTL_String getOSName() { return UTL_String("Macintosh"); }

bool GetPrintingEnvironment(ClientPrintingEnvironment* environment, PrinterSource* source) {
    if (!CS_ProgramMonitor::init(0xffff, 0xffffffff)) return false;
    CS_RCPtr<CS_ProgramMonitor> monitor = CS_ProgramMonitor::getProcessMonitor();
    bool ok = true;
    try {
        // Thrown rather than returned, so that a null environment takes the same reporting path as
        // other failures.
        if (environment == nullptr) throw CS_Exception(3015, CS_RCPtr<CS_ProgramMonitor>());
        environment->clientId = getClientID();
        environment->computerName = getComputerName();
        environment->osName = getOSName();
        environment->filled = 1;
        std::vector<PrinterInfo> printers;
        if (source != nullptr && source->listPrinters(printers)) {
            for (const PrinterInfo& info : printers) {
                if (info.isDefault) environment->defaultPrinterName = UTL_String(info.name.c_str());
                // A printer without a name has no key for the map. It is skipped and makes the
                // result false, but the remaining printers are still added.
                if (info.name.empty()) {
                    ok = false;
                    if (monitor)
                        monitor->message(kNoNameFlags, kModule,
                                         L"Failed to add a printer to the client map because it does not "
                                         L"have a name. Driver: %s",
                                         UTL_String(info.makeAndModel.c_str()).getWideChars());
                    continue;
                }
                std::unique_ptr<ClientPrinter> printer(new ClientPrinter());
                printer->name = UTL_String(info.name.c_str());
                printer->driverName = UTL_String(info.makeAndModel.c_str());
                // The name is the key, so a later printer of the same name replaces the earlier
                // one and frees it. Three entries of which two share a name give a printerCount of
                // 2.
                environment->printers[info.name] = std::move(printer);
            }
        }
        environment->printerCount = static_cast<int32_t>(environment->printers.size());
    } catch (const CS_Exception& e) {
        monitor = e.record(10, kModule, monitor);
        ok = false;
    } catch (...) {
        if (monitor) monitor->respondToSituation(10, kModule, 3012);
        ok = false;
    }
    if (!ok && monitor) {
        monitor->message(kFrameFlags, kModule, L"Stack Trace: GetPrintingEnvironment()");
        monitor->flush();
    }
    return ok;
}
