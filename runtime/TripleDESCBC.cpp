/*
 * Builds a TripleDES and hands it to CBCCipher, while owned_ keeps it alive.
 */
#include "TripleDESCBC.h"

#include <utility>

TripleDESCBC::TripleDESCBC(uint64_t k1, uint64_t k2) : TripleDESCBC(std::make_unique<TripleDES>(k1, k2)) {}

TripleDESCBC::TripleDESCBC(uint64_t k1, uint64_t k2, uint64_t k3)
    : TripleDESCBC(std::make_unique<TripleDES>(k1, k2, k3)) {}

// CBCCipher gets the cipher before inner is moved from; the object itself stays where it is.
TripleDESCBC::TripleDESCBC(std::unique_ptr<TripleDES> inner) : CBCCipher(*inner), owned_(std::move(inner)) {}

TripleDESCBC::~TripleDESCBC() = default;
