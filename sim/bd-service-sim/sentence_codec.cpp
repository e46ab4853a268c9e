/*
 * Cuts the bytes read from a pipe into sentences, keeping an unfinished tail in the decoder for
 * the next call, and joins answers into zero-terminated bytes for the way back.
 */
#include "sim/bd-service-sim/sentence_codec.h"

namespace bdsim {
std::vector<Sentence> SentenceDecoder::Feed(const char* data, size_t size) {
    std::vector<Sentence> out;
    for (size_t i = 0; i < size; ++i) {
        const char c = data[i];
        // Tested before c is appended, so "$SMENB,1,1A,3\0" in one read gives the bare enable
        // first and then "A,3".
        if (m_pending == kBareEnable && c != '\0') {
            out.push_back({m_pending, false});
            m_pending.clear();
        }
        if (c == '\0') {
            out.push_back({m_pending, true});
            m_pending.clear();
            continue;
        }
        m_pending.push_back(c);
        if (m_pending.size() >= kMaxSentence) {
            out.push_back({m_pending, false});
            m_pending.clear();
        }
    }
    if (m_pending == kBareEnable) {
        out.push_back({m_pending, false});
        m_pending.clear();
    }
    return out;
}

std::string EncodeAnswers(const std::vector<std::string>& answers) {
    std::string out;
    for (const std::string& a : answers) {
        out += a;
        out.push_back('\0');
    }
    return out;
}

}  // namespace bdsim
