#pragma once

#include <ctime>
#include <fstream>
#include <memory>
#include <string>

// The client log of this process: a text file in the log folder with a header,
// one line per message ("%02d:%02d:%02d\t", the thread column, the message as
// given) and a closing line. Renamed once the host has told user, host and
// number. No lock of its own: the client log manager serialises every call.
class ClientLogFile {
public:
    static constexpr const char* kProductName = "Talvora";

    ClientLogFile();
    virtual ~ClientLogFile();
    ClientLogFile(const ClientLogFile&) = delete;
    ClientLogFile& operator=(const ClientLogFile&) = delete;

    // Makes the folders, names and opens the file and writes the header.
    bool init();
    // One message line; the message carries its own line end.
    bool write(const wchar_t* message);
    bool write(const char* message);
    // Renames the file after user and host (either may be null) and the number.
    bool renameFile(const wchar_t* user, const wchar_t* host, int number);

    // Line formats of the manager's connection lines (host in narrow form).
    static constexpr const char* kConnecting = "Attempting to connect to %s on port %d with options 0x%x.\n";
    static constexpr const char* kConnected = "Connected to %s on port %d with options 0x%x.\n";
    static constexpr const char* kClosing = "Closing the connection to %s.\n";

    std::string getFolder() const { return folder_; }
    const std::string& getFileName() const { return fileName_; }
    const std::string& getFullPath() const { return fullPath_; }
    bool isOpen() const { return stream_ != nullptr; }

    // A name part from the host that cannot leave the log folder: "/" and every
    // "." of a ".." become "_".
    static std::string safeNamePart(const std::string& part);
    // Records error id and the frame in the process-wide program monitor and reports it.
    static void recordError(int id, const wchar_t* frame);

    // Makes the log folder and its "Old" subfolder and sets the folder.
    virtual bool createDirectories() = 0;
    virtual void writeHeaderExtra();
    // The system description lines of the header.
    virtual void writeSystemInformation() = 0;
    // The directory, or true when it exists already.
    virtual bool makeDirectory(const std::string& path) = 0;
    virtual int getThreadId();

protected:
    void setFolder(const std::string& folder) { folder_ = folder; }
    std::ofstream* stream() { return stream_.get(); }

private:
    bool readLocalTime();
    bool writeLine(const std::string& message);
    std::string timeStamp() const;

    std::string fileName_;
    std::string newName_;
    std::string fullPath_;
    std::string newFullPath_;
    std::string folder_;
    struct tm localTime_ {};
    int processId_;
    std::unique_ptr<std::ofstream> stream_;
};
