#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class Signal;

// The host-address dialog's model: the host text, how the last showing ended,
// and the remembered last host in "lastServer". The session thread prepares
// and shows it and then reads the host; the main thread's window fills it
// through accept, cancel and windowClosed. One showing at a time.
class ConnectionMACSDL {
public:
    static constexpr size_t kBufferSize = 512;
    static constexpr size_t kMaxHost = kBufferSize - 1;
    static constexpr size_t kMaxRemembered = 127;
    static constexpr const char* kFileName = "lastServer";

    ConnectionMACSDL();
    virtual ~ConnectionMACSDL();
    ConnectionMACSDL(const ConnectionMACSDL&) = delete;
    ConnectionMACSDL& operator=(const ConnectionMACSDL&) = delete;

    // The dialog the window's handlers act on; null when none exists.
    static ConnectionMACSDL* getCurrent();

    // --- session thread ---------------------------------------------------------
    void prepare(const char* const* argv);
    void readLastServer(const char* const* argv);
    // Posts the dialog to the main thread and waits until a showing ended. An
    // accepted host is remembered; otherwise the host is cleared and the
    // program's main loop is told to quit.
    void show();
    void writeLastServer();
    std::string getHost() const;
    const std::string& getLastServerPath() const { return m_lastServerPath; }

    // --- main thread ------------------------------------------------------------
    // The field's text, trimmed of blanks and tabs at both ends, becomes the host.
    void accept(const std::string& fieldText);
    void cancel();
    // The window went (close box or after a button).
    void windowClosed();
    bool isWindowOpen() const { return m_windowOpen.load(); }
    bool isAccepted() const { return m_accepted.load(); }
    // How the model closes the window it was shown in; set by the window.
    void setWindowCloser(std::function<void()> closer);

    // --- text rules of the host field ---------------------------------------------
    // text without any of the characters in chars.
    static std::string removeCharacters(const std::string& text, const char* chars);
    static std::string trim(const std::string& text);
    // The program name: the first argument after its last "/".
    static std::string programName(const char* const* argv);

private:
    void closeWindow();

    std::string m_lastServerPath;
    mutable std::mutex m_hostMutex;
    std::string m_host;
    std::atomic<bool> m_accepted{false};
    std::atomic<bool> m_windowOpen{true};
    std::unique_ptr<Signal> m_done;
    std::mutex m_closerMutex;
    std::function<void()> m_closer;
};
