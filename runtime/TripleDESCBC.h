#pragma once

#include <cstdint>
#include <memory>

#include "CBCCipher.h"
#include "TripleDES.h"

// CBC over a TripleDES that it makes and owns; both chains start as zero bytes.
class TripleDESCBC : public CBCCipher {
public:
    TripleDESCBC(uint64_t k1, uint64_t k2);
    TripleDESCBC(uint64_t k1, uint64_t k2, uint64_t k3);
    ~TripleDESCBC() override;

private:
    explicit TripleDESCBC(std::unique_ptr<TripleDES> inner);

    std::unique_ptr<TripleDES> owned_;
};
