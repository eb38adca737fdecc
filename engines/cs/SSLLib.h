#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "Mutex.h"
#include "UTL_String.h"

namespace veltrane {

// The process-wide OpenSSL set-up shared by the client and host halves of the TLS
// transport: the library's initialisation, the host's certificate and key files,
// and the index under which each TLS connection object carries its verification
// error list. One instance between startup and shutdown.
class SSLLib {
public:
    enum : int {
        kErrorShutdown = 11137,
        kErrorNotStarted = 11138,
        kErrorBadLockIndex = 11140,
    };

    virtual ~SSLLib();
    SSLLib(const SSLLib&) = delete;
    SSLLib& operator=(const SSLLib&) = delete;

    // Once per process; later calls keep the first instance.
    static void startup();
    // The instance; CS_Exception 11138 before startup.
    static SSLLib* get();
    // Cleans up and deletes the instance; a failed cleanup is recorded, never thrown.
    static void shutdown();
    // The two steps as the framework's start-up layer: never throw.
    static bool startLayer() noexcept;
    static bool stopLayer() noexcept;

    // The host's certificate chain and private key (PEM files).
    static void setCertificateFile(const UTL_String& path);
    static void setPrivateKeyFile(const UTL_String& path);
    UTL_String getCertificateFile() const;
    UTL_String getPrivateKeyFile() const;

    // The application-data index of a connection object's verification error list.
    int getErrorIndex() const { return m_errorIndex; }

    // OpenSSL's old locking hook (mode bit 0x1 locks). Current OpenSSL locks for
    // itself, so nothing registers it.
    static void lockingCallback(int mode, int index);

protected:
    virtual void cleanup();

private:
    SSLLib();

    static std::mutex s_startLock;
    static std::atomic<SSLLib*> s_instance;

    mutable std::mutex m_pathLock;
    UTL_String m_certificateFile;
    UTL_String m_privateKeyFile;
    int m_errorIndex = -1;
    int m_lockCount = 1;
    std::vector<std::unique_ptr<Mutex>> m_locks;
};

}  // namespace veltrane
