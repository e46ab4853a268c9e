#ifndef BSPADAPTEE_SIM_BD_SERVICE_SIM_SENTENCE_CODEC_H
#define BSPADAPTEE_SIM_BD_SERVICE_SIM_SENTENCE_CODEC_H

#include <cstddef>
#include <string>
#include <vector>

// Framing on the pipes: a sentence is its text and one zero byte, except the
// enable sentence of the start handshake, which comes as the 10 bytes
// "$SMENB,1,1" alone.
namespace bdsim {

inline constexpr char kBareEnable[] = "$SMENB,1,1";
inline constexpr size_t kBareEnableSize = sizeof(kBareEnable) - 1;
// Longer unterminated input is cut into a sentence of this size, so a
// writer that never sends a zero byte cannot grow the buffer without end.
inline constexpr size_t kMaxSentence = 1024;

struct Sentence {
    std::string text;
    bool terminated = true;  // false: the bare enable sentence, or an over-long cut
};

class SentenceDecoder {
public:
    // The sentences completed by the bytes of one read. A pending
    // "$SMENB,1,1" that no zero byte follows within the read is taken as
    // the bare enable sentence: a writer puts a whole sentence in one write.
    std::vector<Sentence> Feed(const char* data, size_t size);
    // Bytes held for a sentence not yet complete.
    const std::string& Pending() const { return m_pending; }
    void Reset() { m_pending.clear(); }

private:
    std::string m_pending;
};

// The bytes of one write carrying the given answers, each ended by its zero byte.
std::string EncodeAnswers(const std::vector<std::string>& answers);

}  // namespace bdsim

#endif  // BSPADAPTEE_SIM_BD_SERVICE_SIM_SENTENCE_CODEC_H
