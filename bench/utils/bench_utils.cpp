// Band mapping through the hash index against the list search, and AT
// response reading with the library against plain strtok/strtol.
//
// The list search logs every lookup; this binary defines a no-op
// __android_log_print, which the library binds to, so no case pays for
// logging and the numbers compare the lookups themselves.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bsp_utils.h"

// Times two pairs of rival implementations over fixed in-memory inputs and prints one speed ratio
// per pair. Before anything is timed, main runs both AT readers on the same text and stops if
// their sums differ. The band cases share one lookup list and one process-wide flag, and the loop
// case has to run before the index case, because building the index changes the state both depend
// on. The reporter keeps a CPU time per case name, and main divides those times once the run is
// over.
extern "C" int __android_log_print(int, const char*, const char*, ...) {
    return 0;
}

namespace {

// The same lookups for both ways: every listed band, some unlisted ones.
const std::vector<std::pair<int, int>>& Lookups() {
    // Built on the first call and then reused; MapAll fetches it ahead of its timed loop, so the
    // construction is not measured.
    static const std::vector<std::pair<int, int>> lookups = [] {
        std::vector<std::pair<int, int>> v;
        const int lte[] = {1,  2,  3,    4,    5,    6,    7,    8,   9,   10,  11,  12, 13, 14,
                           15, 16, 17,   18,   19,   20,   21,   22,  23,  24,  25,  26, 27, 28,
                           29, 30, 31,   32,   33,   34,   35,   36,  37,  38,  39,  40, 41, 42,
                           43, 44, 1028, 1040, 1041, 2041, 1039, 252, 255, 253, 254, 66, 46, 250,
                           47, 48, 71,   1071, 67,   49,   68,   70,  53,  511, 1046};
        const int nr[] = {1,  2,  3,  5,  7,  8,  12, 13, 14, 18, 20,  25,  26,  28,  29,  30,  34,
                          38, 39, 40, 41, 46, 48, 50, 51, 53, 66, 70,  71,  74,  75,  76,  77,  78,
                          79, 80, 81, 82, 83, 84, 91, 92, 93, 94, 257, 258, 259, 260, 261, 1028};
        for (int b : lte) v.emplace_back(0, b);
        for (int b : nr) v.emplace_back(1, b);
        // Each of these goes in under both 0 and 1, which adds 6 pairs to the 67 and 50 above: 123
        // lookups per iteration.
        for (int b : {45, 100, 4000}) {
            v.emplace_back(0, b);
            v.emplace_back(1, b);
        }
        return v;
    }();
    return lookups;
}

// Outlives a single call because the benchmark library may call a case several times while it
// settles on an iteration count.
bool g_indexBuilt = false;

void MapAll(benchmark::State& state) {
    const auto& lookups = Lookups();
    for (auto _ : state) {
        int sum = 0;
        for (const auto& l : lookups) {
            int out = 0;
            if (BspGetMappedBandIdx(l.first, l.second, &out) == 0) {
                sum += out;
            }
        }
        // Without a visible use of the sum the compiler could drop the lookups' results.
        benchmark::DoNotOptimize(sum);
    }
    // Counts single lookups, so the reported rate is per lookup and not per pass over the list.
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(lookups.size()));
}

// Must run before the index exists: it cannot be taken down again.
void BM_BandLoop(benchmark::State& state) {
    // With the index in place this case would time the same path as BM_BandIndex. A skipped case
    // leaves no time in the reporter, so main prints no band ratio.
    if (g_indexBuilt) {
        state.SkipWithError("index already built; run the loop case first");
        return;
    }
    MapAll(state);
}

void BM_BandIndex(benchmark::State& state) {
    if (!g_indexBuilt) {
        // Built outside the timed loop, and just once however often the case is called.
        BspInitBandPairIdx();
        g_indexBuilt = true;
    }
    MapAll(state);
}

// Cases run in registration order by default, so the loop case must stay registered ahead of the
// index case.
BENCHMARK(BM_BandLoop);
BENCHMARK(BM_BandIndex);

// A current-calls answer as the protocol stack sends it.
const std::string& ClccText() {
    static const std::string text = [] {
        std::string t = "AT+CLCC\r\n";
        for (int i = 1; i <= 6; ++i) {
            t += "+CLCC: " + std::to_string(i) + ",0," + std::to_string(i % 3) + ",0,0,\"" +
                 std::to_string(12345 + i * 1111) + "\",129\r\n";
        }
        t += "OK\r\n";
        return t;
    }();
    return text;
}

constexpr char kClcc[] = "+CLCC:";

// Adds up the numeric fields and the length of the quoted one, as ReadPlain does, so that main can
// compare the two. For i = 4 the line gives 4+0+1+0+0, then 5 for the digits of 16789, then 129:
// 139. All six lines give 831.
long ReadWithLibrary(char* text) {
    long sum = 0;
    AT_RESPNODE* head = nullptr;
    if (!SplitAtResponse(text, "\r\n", &head)) {
        return -1;
    }
    for (const AT_RESPNODE* n = head; n != nullptr; n = n->next) {
        if (std::strncmp(n->line, kClcc, sizeof(kClcc) - 1) != 0) {
            continue;
        }
        char* cursor = AtFindStartChar(n->line, ':');
        int value = 0;
        char* number = nullptr;
        // The cursor moves on through the line from call to call, so the reads must follow the
        // field order: five integers, the string, one integer.
        for (int i = 0; i < 5 && AtCmdGetInt(&cursor, &value); ++i) {
            sum += value;
        }
        if (AtCmdGetStr(&cursor, &number)) {
            sum += static_cast<long>(std::strlen(number));
        }
        if (AtCmdGetInt(&cursor, &value)) {
            sum += value;
        }
    }
    FreeAtResponseNode(&head);
    return sum;
}

// Cuts the text in place, so the caller must pass a writable copy. The two save pointers keep the
// field scan from disturbing the line scan around it.
long ReadPlain(char* text) {
    long sum = 0;
    char* lineSave = nullptr;
    for (char* line = strtok_r(text, "\r\n", &lineSave); line != nullptr;
         line = strtok_r(nullptr, "\r\n", &lineSave)) {
        if (std::strncmp(line, kClcc, sizeof(kClcc) - 1) != 0) {
            continue;
        }
        char* fieldSave = nullptr;
        int field = 0;
        // strtok_r merges neighbouring commas, so the field numbers hold only while no field is
        // empty.
        for (char* f = strtok_r(line + sizeof(kClcc) - 1, ",", &fieldSave); f != nullptr;
             f = strtok_r(nullptr, ",", &fieldSave), ++field) {
            if (field == 5) {
                const size_t len = std::strlen(f);
                sum += static_cast<long>(len >= 2 ? len - 2 : 0);  // without the quotes
            } else {
                sum += std::strtol(f, nullptr, 10);
            }
        }
    }
    return sum;
}

template <long (*Read)(char*)>
void BM_Clcc(benchmark::State& state) {
    const std::string& text = ClccText();
    std::vector<char> buf(text.size() + 1);
    for (auto _ : state) {
        // ReadPlain overwrites separators with terminators, so each iteration needs a fresh copy.
        // The copy is timed in both cases alike; the extra byte is the terminator.
        std::memcpy(buf.data(), text.c_str(), text.size() + 1);
        benchmark::DoNotOptimize(Read(buf.data()));
    }
}

BENCHMARK_TEMPLATE(BM_Clcc, ReadWithLibrary)->Name("BM_ClccLibrary");
BENCHMARK_TEMPLATE(BM_Clcc, ReadPlain)->Name("BM_ClccPlain");

// Keeps the console output and remembers each case's CPU time per iteration.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            if (r.error_occurred) {
                continue;
            }
            // With repetitions the mean stands for the case; it comes last.
            if (r.run_type == Run::RT_Iteration ||
                (r.run_type == Run::RT_Aggregate && r.aggregate_name == "mean")) {
                // A later run under the same name overwrites the earlier one, which is how the
                // mean replaces the single repetitions.
                m_cpu[r.run_name.function_name] = r.GetAdjustedCPUTime();
            }
        }
    }
    // Above 1 means the second case was faster: 300 ns against 100 ns gives 3. Returns -1 when
    // either case was filtered out or skipped, or when the divisor is not positive.
    double Ratio(const std::string& slow, const std::string& fast) const {
        const auto s = m_cpu.find(slow);
        const auto f = m_cpu.find(fast);
        if (s == m_cpu.end() || f == m_cpu.end() || f->second <= 0) {
            return -1;
        }
        return s->second / f->second;
    }

private:
    std::map<std::string, double> m_cpu;
};

}  // namespace

int main(int argc, char** argv) {
    char copy1[512];
    char copy2[512];
    // The text is 193 characters long (9 + 6 * 30 + 4), so it fits uncut; longer answers would
    // need larger buffers.
    std::snprintf(copy1, sizeof(copy1), "%s", ClccText().c_str());
    std::snprintf(copy2, sizeof(copy2), "%s", ClccText().c_str());
    const long lib = ReadWithLibrary(copy1);
    const long plain = ReadPlain(copy2);
    // The second test catches two readers that agree only because neither found a field.
    if (lib != plain || lib <= 0) {
        std::fprintf(stderr, "the two AT readings disagree: %ld vs %ld\n", lib, plain);
        return 1;
    }

    benchmark::Initialize(&argc, argv);
    // Initialize removes the flags it knows; whatever is left over ends the program before a case
    // runs.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const double band = reporter.Ratio("BM_BandLoop", "BM_BandIndex");
    const double at = reporter.Ratio("BM_ClccPlain", "BM_ClccLibrary");
    if (band > 0) {
        std::printf("band lookup: loop / hash index = %.2fx (target >= 3x)\n", band);
    }
    if (at > 0) {
        std::printf("AT reading: plain strtok / library = %.2fx (target >= 1x)\n", at);
    }
    // The targets are only printed: a ratio below its target does not change the exit status.
    return 0;
}
