#pragma once

#include <cstdint>
#include <memory>

#include "DES.h"
#include "EDECipher.h"

// EDE over three DES ciphers that it makes and owns.
class TripleDES : public EDECipher {
public:
    // DES(k1), DES(k2), DES(k1).
    TripleDES(uint64_t k1, uint64_t k2);
    TripleDES(uint64_t k1, uint64_t k2, uint64_t k3);
    ~TripleDES() override;

private:
    TripleDES(std::unique_ptr<DES> first, std::unique_ptr<DES> second, std::unique_ptr<DES> third);

    std::unique_ptr<DES> first_;
    std::unique_ptr<DES> second_;
    std::unique_ptr<DES> third_;
};
