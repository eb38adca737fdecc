#pragma once

#include <cstdint>
#include <string>

class Session_c;

// A credential blob the host keeps in the client: a length and that many bytes,
// allocated and freed through the store.
struct CachedCredential {
    uint32_t length = 0;
    uint8_t* bytes = nullptr;
};

// Keeps one opaque blob per host in a private file of the product folder. The
// bytes are written and given back exactly as the host sent them.
class ClientSideCachedPassword {
public:
    enum : uint32_t { kModule = 0x80000008u, kFlags = 0x4000000au };
    // Longest blob accepted from a file: the host never stores more than this.
    static constexpr uint32_t kMaxStoredLength = 1u << 20;

    virtual ~ClientSideCachedPassword() = default;
    virtual uint8_t* allocateBuffer(uint32_t count) = 0;
    virtual void freeBuffer(uint8_t* bytes) = 0;
    virtual bool transformsData() { return false; }
    virtual bool exists(Session_c* session);
    virtual bool write(Session_c* session, const CachedCredential* record, uint32_t* error);
    virtual bool read(Session_c* session, CachedCredential* record, uint32_t* error);
    virtual bool remove(Session_c* session);

    // The host's file path; with create the two folders are made too.
    virtual bool buildPath(const std::wstring& host, std::string& path, bool create, uint32_t* error);

protected:
    virtual bool getBaseDirectory(std::string& path, bool create) = 0;
    virtual bool makeDirectory(const std::string& path) = 0;
    virtual bool appendProductFolder(std::string& path, bool create) = 0;
    virtual bool encode(const CachedCredential*, CachedCredential*, uint32_t*) { return false; }
    virtual bool decode(const CachedCredential*, CachedCredential*, uint32_t*) { return false; }
};
