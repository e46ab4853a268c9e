#include "sim/bd-service-sim/answers.h"

#include <cstring>

namespace bdsim {
namespace {

enum class Match { kExact, kPrefix };

// First matching row wins. A null answer: the service stays silent.
constexpr struct {
    const char* sentence;
    Match match;
    Pipe from;
    const char* answer;
} kVocabulary[] = {
    // Start: the service comes up and reports the chip enabled, unasked.
    {"A,2", Match::kExact, Pipe::kCmd, "$SMENB,OK,0"},
    {"A,2", Match::kExact, Pipe::kWr, nullptr},
    {"A,3", Match::kExact, Pipe::kCmd, nullptr},
    {"A,3", Match::kExact, Pipe::kWr, nullptr},
    {"$SMENB,1", Match::kPrefix, Pipe::kWr, "$SMENB,OK,0"},
    {"$SMENB,0", Match::kPrefix, Pipe::kWr, "$SMENB,OK"},
    // Receiver on: acknowledgement, C/N0 41.5 dB-Hz, two spare fields.
    {"$SMSRX,1", Match::kPrefix, Pipe::kWr, "$SMSRX,OK,1,41.5,0,0"},
    {"$SMSRX,0", Match::kPrefix, Pipe::kWr, "$SMSRX,OK,1"},
    {"$SMTXE", Match::kPrefix, Pipe::kWr, "$SMTXE,OK"},
    // Burst done: acknowledgement, channel, power code, then the sum of the
    // power readings and their count (1250 / 50 = 25).
    {"$SMDTX", Match::kPrefix, Pipe::kWr, "$SMDTX,OK,1,2,1250,50"},
};

bool Matches(const char* pattern, Match match, const std::string& sentence) {
    const size_t n = std::strlen(pattern);
    if (match == Match::kExact) {
        return sentence == pattern;
    }
    return sentence.compare(0, n, pattern) == 0;
}

std::string CommandWord(const std::string& sentence) {
    return sentence.substr(0, sentence.find(','));
}

}  // namespace

bool DefaultAnswer(Pipe from, const std::string& sentence, std::string* answer) {
    for (const auto& row : kVocabulary) {
        if (row.from == from && Matches(row.sentence, row.match, sentence)) {
            if (row.answer == nullptr) {
                return false;
            }
            *answer = row.answer;
            return true;
        }
    }
    // Any other sentence to the chip is acknowledged by its command word.
    if (from != Pipe::kWr || sentence.empty()) {
        return false;
    }
    *answer = CommandWord(sentence) + ",OK";
    return true;
}

std::string NakAnswer(const std::string& sentence) {
    return CommandWord(sentence) + ",ERR";
}

}  // namespace bdsim
