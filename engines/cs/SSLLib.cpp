/*
 * Starts and stops the process-wide OpenSSL state and holds the single instance that carries the
 * lock table, the ex-data index and the certificate and key paths. startup must come first, since
 * get raises an error while there is no instance. startup and shutdown take s_startLock, whereas
 * get reads the atomic pointer without a lock. startLayer and stopLayer wrap the two for callers
 * that want a bool instead of an exception.
 */
#include "SSLLib.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <sys/random.h>

#include <cstdint>

#include "CS_Exception.h"
#include "CS_Failure.h"
#include "CS_Situations.h"

namespace veltrane {

std::mutex SSLLib::s_startLock;
std::atomic<SSLLib*> SSLLib::s_instance{nullptr};

namespace {

constexpr int kSeedBytes = 4096;

// OpenSSL seeds itself; the extra bytes only add to its pool.
void addSeed() {
    uint8_t seed[kSeedBytes];
    size_t filled = 0;
    while (filled < sizeof seed) {
        // getrandom may deliver less than asked, so the loop continues behind what is already
        // filled. An error ends it, and whatever has arrived is still used.
        ssize_t got = getrandom(seed + filled, sizeof seed - filled, 0);
        if (got <= 0) break;
        filled += static_cast<size_t>(got);
    }
    if (filled > 0) RAND_seed(seed, static_cast<int>(filled));
    // Wipes the stack copy in a way the optimizer may not drop, unlike a plain memset.
    OPENSSL_cleanse(seed, sizeof seed);
}


}  // namespace

SSLLib::SSLLib() {
    try {
        for (int i = 0; i < m_lockCount; ++i) m_locks.push_back(std::make_unique<Mutex>());
    } catch (...) {
        csfail::raise(CS_ERR_CREATE_FAILED, csfail::processMonitor());
    }
    // Error lists hang on connection objects, so the index belongs to their class.
    m_errorIndex = SSL_get_ex_new_index(0, const_cast<char*>("errorContext"), nullptr, nullptr, nullptr);
    if (m_errorIndex < 0) csfail::raise(CS_ERR_CREATE_FAILED, csfail::processMonitor());
}

SSLLib::~SSLLib() { cleanup(); }

// Can run twice: shutdown calls it inside its try block and the destructor calls it again. Setting
// the index to -1 keeps the second run from freeing it once more.
void SSLLib::cleanup() {
    m_locks.clear();
    if (m_errorIndex >= 0) {
        CRYPTO_free_ex_index(CRYPTO_EX_INDEX_SSL, m_errorIndex);
        m_errorIndex = -1;
    }
}

void SSLLib::startup() {
    std::lock_guard<std::mutex> guard(s_startLock);
    if (s_instance.load(std::memory_order_acquire) != nullptr) return;
    if (OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr) != 1 ||
        OPENSSL_init_ssl(0, nullptr) != 1) {
        csfail::raise(CS_ERR_CREATE_FAILED, csfail::processMonitor());
    }
    addSeed();
    // A constructor that throws leaves no half-made instance behind.
    std::unique_ptr<SSLLib> made(new SSLLib());
    // Published last and with release order, so a thread that gets the pointer from get also sees
    // the finished object.
    s_instance.store(made.release(), std::memory_order_release);
}

SSLLib* SSLLib::get() {
    SSLLib* instance = s_instance.load(std::memory_order_acquire);
    if (instance == nullptr) csfail::raise(kErrorNotStarted, csfail::processMonitor());
    return instance;
}

void SSLLib::shutdown() {
    std::lock_guard<std::mutex> guard(s_startLock);
    // Taking the pointer out first makes get fail from here on, before the cleanup begins. The
    // unique_ptr deletes the instance on return, also after a caught exception.
    std::unique_ptr<SSLLib> instance(s_instance.exchange(nullptr, std::memory_order_acq_rel));
    if (!instance) return;
    try {
        instance->cleanup();
    } catch (...) {
        CS_RCPtr<CS_ProgramMonitor*> monitor = csfail::caught(csfail::processMonitor(), 0x40000009u);
        csfail::situation(monitor, 0x40000008u, kErrorShutdown, nullptr);
        csfail::report(monitor);
    }
}

bool SSLLib::startLayer() noexcept {
    try {
        startup();
        return true;
    } catch (...) {
        return false;
    }
}

bool SSLLib::stopLayer() noexcept {
    try {
        shutdown();
        return true;
    } catch (...) {
        return false;
    }
}

void SSLLib::setCertificateFile(const UTL_String& path) {
    SSLLib* instance = get();
    std::lock_guard<std::mutex> guard(instance->m_pathLock);
    // Assigned under m_pathLock, which the getters hold while they make their return value, so
    // they can't meet a half-changed string.
    instance->m_certificateFile = path;
}

void SSLLib::setPrivateKeyFile(const UTL_String& path) {
    SSLLib* instance = get();
    std::lock_guard<std::mutex> guard(instance->m_pathLock);
    instance->m_privateKeyFile = path;
}

UTL_String SSLLib::getCertificateFile() const {
    std::lock_guard<std::mutex> guard(m_pathLock);
    return m_certificateFile;
}

UTL_String SSLLib::getPrivateKeyFile() const {
    std::lock_guard<std::mutex> guard(m_pathLock);
    return m_privateKeyFile;
}

void SSLLib::lockingCallback(int mode, int index) {
    SSLLib* instance = get();
    // The vector's size is tested as well because cleanup empties it while m_lockCount keeps its
    // value.
    if (index < 0 || index >= instance->m_lockCount || index >= static_cast<int>(instance->m_locks.size()))
        csfail::raise(kErrorBadLockIndex, csfail::processMonitor());
    // Only the CRYPTO_LOCK bit decides; any mode without it unlocks.
    if ((mode & CRYPTO_LOCK) != 0) {
        instance->m_locks[static_cast<size_t>(index)]->lock();
    } else {
        instance->m_locks[static_cast<size_t>(index)]->unlock();
    }
}

}  // namespace veltrane
