#include "tests/tools/host_sim_run.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "sim/sim-common/peer_process.h"

namespace hostsimtest {
namespace {

// Longer than any session takes; the tests' own limit is shorter still.
constexpr int kRunLimitMs = 300000;

class JsonReader {
public:
    explicit JsonReader(const std::string& text) : m_text(text) {}
    bool Read(Json* out) {
        if (!Value(out)) return false;
        Space();
        return m_pos == m_text.size();
    }

private:
    void Space() {
        while (m_pos < m_text.size() && std::isspace(static_cast<unsigned char>(m_text[m_pos]))) {
            ++m_pos;
        }
    }
    bool Eat(char c) {
        Space();
        if (m_pos < m_text.size() && m_text[m_pos] == c) {
            ++m_pos;
            return true;
        }
        return false;
    }
    bool Word(const char* w) {
        const size_t n = std::strlen(w);
        if (m_text.compare(m_pos, n, w) != 0) return false;
        m_pos += n;
        return true;
    }
    bool String(std::string* out) {
        if (!Eat('"')) return false;
        while (m_pos < m_text.size()) {
            const char c = m_text[m_pos++];
            if (c == '"') return true;
            if (static_cast<unsigned char>(c) < 0x20) return false;
            if (c != '\\') {
                out->push_back(c);
                continue;
            }
            if (m_pos >= m_text.size()) return false;
            const char e = m_text[m_pos++];
            const std::string simple = "\"\\/bfnrt";
            const std::string meant = "\"\\/\b\f\n\r\t";
            if (const auto at = simple.find(e); at != std::string::npos) {
                out->push_back(meant[at]);
            } else if (e == 'u' && m_pos + 4 <= m_text.size()) {
                const unsigned long code = std::stoul(m_text.substr(m_pos, 4), nullptr, 16);
                if (code > 0xff) return false;  // the transcript writes bytes only
                out->push_back(static_cast<char>(code));
                m_pos += 4;
            } else {
                return false;
            }
        }
        return false;
    }
    bool Value(Json* out) {
        Space();
        if (m_pos >= m_text.size()) return false;
        const char c = m_text[m_pos];
        if (c == '"') {
            std::string s;
            if (!String(&s)) return false;
            out->v = std::move(s);
            return true;
        }
        if (c == '{') {
            ++m_pos;
            JsonObject o;
            if (Eat('}')) {
                out->v = std::move(o);
                return true;
            }
            do {
                std::string key;
                Json value;
                if (!String(&key) || !Eat(':') || !Value(&value)) return false;
                o[key] = std::move(value);
            } while (Eat(','));
            out->v = std::move(o);
            return Eat('}');
        }
        if (c == '[') {
            ++m_pos;
            JsonArray a;
            if (Eat(']')) {
                out->v = std::move(a);
                return true;
            }
            do {
                Json value;
                if (!Value(&value)) return false;
                a.push_back(std::move(value));
            } while (Eat(','));
            out->v = std::move(a);
            return Eat(']');
        }
        if (Word("null")) {
            out->v = nullptr;
            return true;
        }
        if (Word("true")) {
            out->v = true;
            return true;
        }
        if (Word("false")) {
            out->v = false;
            return true;
        }
        size_t used = 0;
        try {
            out->v = std::stod(m_text.substr(m_pos), &used);
        } catch (...) {
            return false;
        }
        m_pos += used;
        return true;
    }

    const std::string& m_text;
    size_t m_pos = 0;
};

}  // namespace

const Json& Json::operator[](const std::string& key) const {
    static const Json kNull{nullptr};
    const auto& o = std::get<JsonObject>(v);
    const auto it = o.find(key);
    return it == o.end() ? kNull : it->second;
}

bool ParseJson(const std::string& text, Json* out) {
    return JsonReader(text).Read(out);
}

std::vector<Json> ReadJsonLines(const std::string& path) {
    std::vector<Json> out;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        Json j;
        EXPECT_TRUE(ParseJson(line, &j)) << "not JSON: " << line;
        out.push_back(std::move(j));
    }
    return out;
}

Outcome RunHostSim(const std::vector<std::string>& args, const std::string& input) {
    // Cross builds run the program through the emulator that runs the test.
    const simcommon::Finished run =
        simcommon::RunToEnd("host simulator", HOST_SIM_EXE, args, kRunLimitMs, input);
    return Outcome{run.status, run.out, run.err + run.why};
}

std::vector<std::string> LinesStarting(const std::string& text, const std::string& prefix) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(prefix, 0) == 0) lines.push_back(line);
    }
    return lines;
}

void WriteText(const std::string& path, const std::string& text) {
    std::ofstream(path) << text;
}

std::string ReadText(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

}  // namespace hostsimtest
