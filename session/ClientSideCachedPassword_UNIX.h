#pragma once

#include "ClientSideCachedPassword.h"

// The store under $HOME/.<product>, the folders private to the user.
class ClientSideCachedPassword_UNIX : public ClientSideCachedPassword {
public:
    uint8_t* allocateBuffer(uint32_t count) override;
    void freeBuffer(uint8_t* bytes) override;

protected:
    bool getBaseDirectory(std::string& path, bool create) override;
    // Made with mode 0700; an existing one must be a real directory of this user.
    bool makeDirectory(const std::string& path) override;
    bool appendProductFolder(std::string& path, bool create) override;
};

// The product folder's name: the brander's string 24, else "Talvora".
std::string productFolderName(bool* hadBrander = nullptr);
