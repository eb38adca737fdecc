// DES-CBC of 64 KiB buffers: the project's CBCCipher over DES against OpenSSL's DES-CBC
// (legacy provider) on the same data, both directions, in one run.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "CBCCipher.h"
#include "DES.h"

namespace {

// A multiple of the 8-byte DES block (8192 blocks), so OpenSSL can process it whole without
// padding.
constexpr int kBufferSize = 64 * 1024;
// The same key in the two forms the libraries take: kKeyBytes lists the bytes of kKey from the
// most significant down. Change both together, or the two sides no longer do the same work.
constexpr uint64_t kKey = 0x0123456789ABCDEFull;
const uint8_t kKeyBytes[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
const uint8_t kIv[8] = {0x12, 0x34, 0x56, 0x78, 0x90, 0xAB, 0xCD, 0xEF};

// The fixed seed gives the same bytes in every run. The decrypt benchmarks use them as ciphertext,
// which works because CBC decryption turns any whole blocks into some output.
const std::vector<uint8_t>& data() {
    static const std::vector<uint8_t> bytes = [] {
        std::vector<uint8_t> b(kBufferSize);
        std::mt19937 rng(1);
        for (auto& x : b) x = static_cast<uint8_t>(rng());
        return b;
    }();
    return bytes;
}

// OpenSSL 3 offers single DES only in its legacy provider, loaded into a context of its own.
struct Legacy {
    // Each step runs only if the one before succeeded. After any failure cipher stays null, which
    // runOpenSSL checks.
    Legacy() {
        ctx = OSSL_LIB_CTX_new();
        if (ctx) provider = OSSL_PROVIDER_load(ctx, "legacy");
        if (provider) cipher = EVP_CIPHER_fetch(ctx, "DES-CBC", nullptr);
    }
    // Released in reverse order: the cipher comes from the provider, and the provider lives in the
    // context. The two free calls accept null, the unload is guarded.
    ~Legacy() {
        EVP_CIPHER_free(cipher);
        if (provider) OSSL_PROVIDER_unload(provider);
        OSSL_LIB_CTX_free(ctx);
    }
    OSSL_LIB_CTX* ctx = nullptr;
    OSSL_PROVIDER* provider = nullptr;
    EVP_CIPHER* cipher = nullptr;
};

Legacy& legacy() {
    static Legacy l;
    return l;
}

void BM_DESCBC_Encrypt_Project(benchmark::State& state) {
    // The key setup is done once, outside the loop, as in runOpenSSL.
    DES des(kKey);
    CBCCipher cbc(des, kIv);
    const std::vector<uint8_t>& in = data();
    for (auto _ : state) {
        int length = 0;
        std::unique_ptr<uint8_t[]> out = cbc.encrypt(in.data(), 0, kBufferSize, length);
        benchmark::DoNotOptimize(out.get());
    }
    state.SetBytesProcessed(state.iterations() * kBufferSize);
}

void BM_DESCBC_Decrypt_Project(benchmark::State& state) {
    DES des(kKey);
    CBCCipher cbc(des, kIv);
    const std::vector<uint8_t>& in = data();
    for (auto _ : state) {
        std::unique_ptr<uint8_t[]> out = cbc.decrypt(in.data(), 0, kBufferSize);
        benchmark::DoNotOptimize(out.get());
    }
    state.SetBytesProcessed(state.iterations() * kBufferSize);
}

// Shared by both directions: encrypt is 1 to encrypt and 0 to decrypt, as EVP_CipherInit_ex2 takes
// it.
void runOpenSSL(benchmark::State& state, int encrypt) {
    Legacy& l = legacy();
    if (!l.cipher) {
        state.SkipWithError("OpenSSL legacy provider with DES-CBC not available");
        return;
    }
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (!ctx || EVP_CipherInit_ex2(ctx, l.cipher, kKeyBytes, kIv, encrypt, nullptr) != 1) {
        EVP_CIPHER_CTX_free(ctx);
        state.SkipWithError("EVP_CipherInit_ex2 failed");
        return;
    }
    // With padding on, decryption would hold back the last block of an update in case it is
    // padding, and the output would be one block short.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    const std::vector<uint8_t>& in = data();
    // A fresh output buffer per call, like the project's encrypt and decrypt.
    for (auto _ : state) {
        std::unique_ptr<uint8_t[]> out(new uint8_t[kBufferSize]);
        int n = 0;
        // The context is not initialised again, so the chaining value runs on from one iteration
        // to the next; the amount of work stays the same.
        EVP_CipherUpdate(ctx, out.get(), &n, in.data(), kBufferSize);
        benchmark::DoNotOptimize(out.get());
    }
    EVP_CIPHER_CTX_free(ctx);
    state.SetBytesProcessed(state.iterations() * kBufferSize);
}

void BM_DESCBC_Encrypt_OpenSSL(benchmark::State& state) { runOpenSSL(state, 1); }
void BM_DESCBC_Decrypt_OpenSSL(benchmark::State& state) { runOpenSSL(state, 0); }

}  // namespace

// Registered in pairs, so each project figure is printed next to its OpenSSL counterpart.
BENCHMARK(BM_DESCBC_Encrypt_Project);
BENCHMARK(BM_DESCBC_Encrypt_OpenSSL);
BENCHMARK(BM_DESCBC_Decrypt_Project);
BENCHMARK(BM_DESCBC_Decrypt_OpenSSL);
