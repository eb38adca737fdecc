/*
 * Answers a print client from memory: the queries return what the test has set, and each submitted
 * file is copied into a list that the test reads back with submissions().
 */
#include "FakeCups.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

namespace zvtest {

void FakeCups::setPrinters(std::vector<PrinterInfo> printers, bool listed) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_printers = std::move(printers);
    m_listed = listed;
}

std::vector<FakeCups::Submission> FakeCups::submissions() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_submissions;
}

bool FakeCups::listPrinters(std::vector<PrinterInfo>& printers) {
    std::lock_guard<std::mutex> guard(m_mutex);
    printers = m_printers;
    return m_listed;
}

PdfSubmitter::Support FakeCups::supportsFormat(const std::string&, const char*) {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_support;
}

bool FakeCups::submitFile(const std::string& printer, const std::string& path, const std::string& title,
                          const char* mimeType) {
    Submission s;
    s.printer = printer;
    s.path = path;
    s.title = title;
    s.mimeType = mimeType != nullptr ? mimeType : "";
    // The content is copied during the call, so the record holds even if the file is deleted
    // afterwards. A file that cannot be opened is recorded with empty content.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    s.content = text.str();
    struct stat st;
    // lstat describes a symbolic link itself, not its target; when it fails, mode stays 0.
    if (::lstat(path.c_str(), &st) == 0) s.mode = st.st_mode & 07777;
    std::lock_guard<std::mutex> guard(m_mutex);
    m_submissions.push_back(s);
    // A refused submission has been recorded all the same.
    return m_accept;
}

}  // namespace zvtest
