/*
 * Builds three DES ciphers from two or three keys and runs them through EDECipher, keeping them
 * alive as members.
 */
#include "TripleDES.h"

#include <utility>

TripleDES::TripleDES(uint64_t k1, uint64_t k2) : TripleDES(k1, k2, k1) {}

TripleDES::TripleDES(uint64_t k1, uint64_t k2, uint64_t k3)
    : TripleDES(std::make_unique<DES>(k1), std::make_unique<DES>(k2), std::make_unique<DES>(k3)) {}

// The base is set up before the pointers move; moving a unique_ptr leaves the cipher at its
// address.
TripleDES::TripleDES(std::unique_ptr<DES> first, std::unique_ptr<DES> second, std::unique_ptr<DES> third)
    : EDECipher(*first, *second, *third),
      first_(std::move(first)),
      second_(std::move(second)),
      third_(std::move(third)) {}

TripleDES::~TripleDES() = default;
