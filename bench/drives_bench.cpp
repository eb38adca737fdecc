// The client drives' two bulk paths, each against the plain system calls it
// stands on: reading a 64 MiB file in 64 KiB pieces through request 51 over
// the in-memory channel pair against pread of the same pieces, and listing a
// folder of 10 000 entries through request 53 against readdir plus stat.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "CS_IdManager.h"
#include "DriveTestEnvironment.h"
#include "TestHostTree.h"
#include "drives/FileIOClient.h"

namespace {

// Compares a drive component's file reads and folder listings with bare system calls doing the
// same work. Each benchmark builds its own environment and fills it before timing starts. The
// request variants encode their arguments by hand with the small append helpers and pass them
// through Drive::exchange, while the baselines work on the host path directly. Both read variants
// step through the same 1024 offsets per iteration.
constexpr int64_t kFileSize = 64 << 20;
constexpr int32_t kPiece = 64 << 10;
constexpr int kEntries = 10000;

// Variable-length integer: the top bits of the leading bytes tell the length. A clear top bit in
// the first, second or third byte means 1, 2 or 4 bytes in all, and three set ones mean 5. The
// payloads are 7, 14, 29 and 32 bits of two's complement, so small negative numbers stay short. -1
// gives 0x7F, 300 gives 0x82 0x2C, and 65536 gives 0x80 0x82 0x00 0x00.
std::vector<uint8_t> compact(int32_t v) {
    const uint32_t u = static_cast<uint32_t>(v);
    if (v >= -64 && v <= 63) return {static_cast<uint8_t>(u & 0x7F)};
    if (v >= -8192 && v <= 8191)
        return {static_cast<uint8_t>(0x80 | ((u >> 7) & 0x7F)), static_cast<uint8_t>(u & 0x7F)};
    if (v >= -(1 << 28) && v <= (1 << 28) - 1)
        return {static_cast<uint8_t>(0x80 | ((u >> 22) & 0x7F)),
                static_cast<uint8_t>(0x80 | ((u >> 15) & 0x7F)), static_cast<uint8_t>((u >> 8) & 0x7F),
                static_cast<uint8_t>(u & 0xFF)};
    // The full 32 bits, split 7, 7, 7, 8 and 3 from the top; the last byte holds just the lowest
    // three.
    return {static_cast<uint8_t>(0x80 | ((u >> 25) & 0x7F)), static_cast<uint8_t>(0x80 | ((u >> 18) & 0x7F)),
            static_cast<uint8_t>(0x80 | ((u >> 11) & 0x7F)), static_cast<uint8_t>((u >> 3) & 0xFF),
            static_cast<uint8_t>(u & 0x07)};
}

void append(std::vector<uint8_t>& out, const std::vector<uint8_t>& more) {
    for (uint8_t b : more) out.push_back(b);
}

// High word first, each half encoded by itself. Offset 65536 becomes 0x00 for the high word, then
// 0x80 0x82 0x00 0x00. A low word with its top bit set goes through compact() as a negative number
// with the same bits.
void appendLong(std::vector<uint8_t>& out, int64_t v) {
    append(out, compact(static_cast<int32_t>(static_cast<uint64_t>(v) >> 32)));
    append(out, compact(static_cast<int32_t>(static_cast<uint32_t>(v))));
}

// A two-byte length, high byte first, then one byte per character, so the text must be ASCII and
// at most 65535 long. "C:\big.bin" has 10 characters and starts with 0x00 0x0A.
void appendString(std::vector<uint8_t>& out, const std::string& ascii) {
    out.push_back(static_cast<uint8_t>(ascii.size() >> 8));
    out.push_back(static_cast<uint8_t>(ascii.size()));
    for (char c : ascii) out.push_back(static_cast<uint8_t>(c));
}

// A drive component under the tree's root and its host half.
struct Drive {
    // Declared first and so destroyed last, after the tree and the component.
    zvtest::DriveTestEnvironment env;
    FileIOClientInstantiator classObject;
    zvtest::TestHostTree tree{4};
    CS_RCPtr<FileIOClient*> drive;

    Drive() {
        CS_RCPtr<CS_Component*> made(dynamic_cast<CS_Component*>(classObject.newInstance()));
        // Both halves must carry the same id: the component receives it in onCreate, and its host
        // half is added under it once the component is initialised.
        const uint32_t id = tree.root()->getIdManager()->allocate();
        made->onCreate(CS_RCPtr<CS_Component*>(tree.root()), static_cast<int32_t>(id),
                       FileIOClient::kClassName, FileIOClient::kServerClassName, &classObject);
        made->initialize();
        tree.hostHalf(tree.root().get())->addChild(static_cast<int32_t>(id), FileIOClient::kServerClassName);
        drive = CS_RCPtr<FileIOClient*>(dynamic_cast<FileIOClient*>(made.get()));
    }
    std::vector<uint8_t> exchange(CS_RequestId id, const std::vector<uint8_t>& args) {
        return tree.exchange(drive.get(), id, args);
    }
};

void makeFile(const std::string& path) {
    const int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    std::vector<uint8_t> block(1 << 20);
    // 31 is odd, so each stretch of 256 bytes holds every byte value once: 0, 31, 62 and so on.
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 31);
    for (int64_t done = 0; done < kFileSize; done += static_cast<int64_t>(block.size()))
        if (write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size())) break;
    close(fd);
}

void BM_ReadThroughRequest51(benchmark::State& state) {
    Drive d;
    makeFile(d.env.home() + "/big.bin");
    std::vector<uint8_t> open;
    appendString(open, "C:\\big.bin");
    for (uint8_t b : {0x01, 0x03, 0x04}) open.push_back(b);
    append(open, compact(0));
    const std::vector<uint8_t> reply = d.exchange(1, open);
    // Takes the last byte of the reply as the handle, which relies on the handle being small
    // enough for the one-byte form, 0 to 63.
    const int64_t handle = reply.back();
    int64_t bytes = 0;
    for (auto _ : state) {
        for (int64_t offset = 0; offset < kFileSize; offset += kPiece) {
            std::vector<uint8_t> args;
            appendLong(args, handle);
            appendLong(args, offset);
            append(args, compact(kPiece));
            const std::vector<uint8_t> piece = d.exchange(51, args);
            benchmark::DoNotOptimize(piece.data());
            bytes += kPiece;
        }
    }
    state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_ReadThroughRequest51)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReadThroughPread(benchmark::State& state) {
    zvtest::DriveTestEnvironment env;
    const std::string path = env.home() + "/big.bin";
    makeFile(path);
    const int fd = open(path.c_str(), O_RDONLY);
    std::vector<uint8_t> buffer(kPiece);
    int64_t bytes = 0;
    for (auto _ : state) {
        for (int64_t offset = 0; offset < kFileSize; offset += kPiece) {
            // pread takes its offset as an argument, so no seek is part of the measured cost.
            benchmark::DoNotOptimize(pread(fd, buffer.data(), buffer.size(), offset));
            bytes += kPiece;
        }
    }
    close(fd);
    state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_ReadThroughPread)->Unit(benchmark::kMillisecond)->UseRealTime();

void makeEntries(const std::string& folder) {
    mkdir(folder.c_str(), 0755);
    for (int i = 0; i < kEntries; ++i) {
        const std::string path = folder + "/entry-" + std::to_string(i) + ".txt";
        const int fd = open(path.c_str(), O_CREAT | O_WRONLY, 0644);
        close(fd);
    }
}

void BM_ListThroughRequest53(benchmark::State& state) {
    Drive d;
    makeEntries(d.env.home() + "/many");
    std::vector<uint8_t> args;
    appendString(args, "C:\\many\\*");
    for (auto _ : state) {
        const std::vector<uint8_t> reply = d.exchange(53, args);
        benchmark::DoNotOptimize(reply.data());
    }
    state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_ListThroughRequest53)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ListThroughReaddirAndStat(benchmark::State& state) {
    zvtest::DriveTestEnvironment env;
    const std::string folder = env.home() + "/many";
    makeEntries(folder);
    for (auto _ : state) {
        // Opened and closed inside the loop so that each pass walks the whole folder afresh;
        // summing the sizes keeps the stat results in use.
        DIR* dir = opendir(folder.c_str());
        int64_t sizes = 0;
        while (struct dirent* e = readdir(dir)) {
            struct stat st;
            if (stat((folder + "/" + e->d_name).c_str(), &st) == 0) sizes += st.st_size;
        }
        closedir(dir);
        benchmark::DoNotOptimize(sizes);
    }
    state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_ListThroughReaddirAndStat)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
