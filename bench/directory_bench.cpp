// The organisation directory with 10,000 persons on an in-memory post office: finding one by
// name and one by user id (random probes), and rebuilding the whole directory (balanced); and
// the median and 99th percentile of name finds among 50,000.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/filesystem.h"
#include "platform/win32/file.h"
#include "runtime/klfile/klfile.h"
#include "server/directory/odfind.h"
#include "server/directory/odindex.h"
#include "server/directory/odmaint.h"
#include "server/directory/odrebuild.h"
#include "testing/memfs.h"
#include "testing/temp_folder.h"

namespace {

constexpr int kPersons = 10000;

std::vector<uint8_t> P(const std::string& s) {
    std::vector<uint8_t> v(1 + s.size());
    v[0] = static_cast<uint8_t>(s.size());
    std::copy(s.begin(), s.end(), v.begin() + 1);
    return v;
}

std::string Name(int i) {
    static const char* const kSyllables[] = {"ka", "lo", "mi", "ne", "su", "ta", "ri", "vo", "be", "do"};
    std::string s;
    for (int n = i, k = 0; k < 5; ++k, n /= 10) s += kSyllables[n % 10];
    s[0] = static_cast<char>(s[0] - 'a' + 'A');
    return s;
}

struct Directory {
    vell::testing::TempDataFolder folder;
    vell::testing::MemFiles mem;
    int persons;

    explicit Directory(int n) : persons(n) {
        vell::platform::UseFileSystem(&mem);
        (void)CreateDirectoryA("C:\\PO", nullptr);
        (void)KLSyncFolder("C:\\");
        if (ODCreateDirectory("C:\\PO", "OrgDir", 1252) != 0 || ODOpenDirectory("C:\\PO\\OrgDir") != 0) std::abort();
        for (int i = 0; i < n; ++i) {
            CR r;
            r.setNameType(kNTPerson);
            r.setFirstName(P("First" + std::to_string(i % 97)).data());
            r.setLastName(P(Name(i)).data());
            r.setUserId(P("u" + std::to_string(i)).data());
            if (ODIndexCR(&r, static_cast<uint32_t>(i + 1)) != 0) std::abort();
            // Balanced pages now and then, as a server has them after a rebuild.
            if ((i + 1) % 2500 == 0) {
                ODCloseDirectory();
                if (ODRebuild("C:\\PO", true, 1252) != 0 || ODOpenDirectory("C:\\PO\\OrgDir") != 0) std::abort();
            }
        }
    }
    ~Directory() {
        ODCloseDirectory();
        vell::platform::UseFileSystem(nullptr);
    }
};

// One directory at a time is open: the one asked for last is made current.
Directory& Shared(int n = kPersons) {
    static Directory* current = nullptr;
    if (current == nullptr || current->persons != n) {
        ODCloseDirectory();
        delete current;
        current = new Directory(n);  // kept until another size is asked for
    }
    return *current;
}

void BM_FindByName(benchmark::State& state) {
    Shared();
    std::mt19937 rng(7);
    for (auto _ : state) {
        const int i = static_cast<int>(rng() % kPersons);
        RetrievalState st;
        CR out;
        int32_t count = 0;
        if (ODFindByName(P(Name(i)).data(), &count, &out, &st, 0x40) != 0 || count == 0) std::abort();
        ODEndRetrieval(&st);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_FindByName);

void BM_FindByUserId(benchmark::State& state) {
    Shared();
    std::mt19937 rng(11);
    for (auto _ : state) {
        const int i = static_cast<int>(rng() % kPersons);
        CR out;
        int32_t count = 0;
        if (ODFindByUserID(P("u" + std::to_string(i)).data(), &count, &out) != 0 || count != 1) std::abort();
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_FindByUserId);

void BM_Rebuild(benchmark::State& state) {
    Shared();
    for (auto _ : state) {
        ODCloseDirectory();
        if (ODRebuild("C:\\PO", true, 1252) != 0) std::abort();
        state.PauseTiming();
        if (ODOpenDirectory("C:\\PO\\OrgDir") != 0) std::abort();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_Rebuild)->Unit(benchmark::kMillisecond)->Iterations(2);

// Name finds in a directory of 50,000: the median and the 99th percentile of single finds.
void BM_FindByNameLatency50k(benchmark::State& state) {
    constexpr int kLarge = 50000;
    Shared(kLarge);
    std::mt19937 rng(13);
    std::vector<double> ns;
    for (auto _ : state) {
        const int i = static_cast<int>(rng() % kLarge);
        const auto name = P(Name(i));
        const auto start = std::chrono::steady_clock::now();
        RetrievalState st;
        CR out;
        int32_t count = 0;
        if (ODFindByName(name.data(), &count, &out, &st, 0x40) != 0 || count == 0) std::abort();
        ODEndRetrieval(&st);
        ns.push_back(std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(ns.begin(), ns.end());
    state.counters["p50_ns"] = ns[ns.size() / 2];
    state.counters["p99_ns"] = ns[ns.size() * 99 / 100];
}
BENCHMARK(BM_FindByNameLatency50k)->Iterations(20000);

}  // namespace
