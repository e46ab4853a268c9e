/*
 * Runs the built host simulator for the tests and turns its JSON lines into values they can
 * compare. RunHostSim starts the program, feeds its stdin and gives back status, stdout and stderr
 * in one Outcome. The reader lets nlohmann parse the text, and Convert then copies the tree into
 * the header's small Json variant, passing each string value through Bytes so that it holds the
 * raw bytes the transcript recorded. The remaining helpers read and write small files and pick
 * output lines by prefix.
 */
#include "tests/tools/host_sim_run.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "sim/sim-common/peer_process.h"

namespace hostsimtest {
namespace {

// Longer than any session takes; the tests' own limit is shorter still.
constexpr int kRunLimitMs = 300000;

// The transcript writes each byte as the code point of its value: back to
// the bytes. False for a code point above 255.
bool Bytes(const std::string& utf8, std::string* out) {
    for (size_t i = 0; i < utf8.size(); ++i) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x80) {
            out->push_back(static_cast<char>(c));
        } else if ((c == 0xC2 || c == 0xC3) && i + 1 < utf8.size()) {
            const auto next = static_cast<unsigned char>(utf8[++i]);
            // A two-byte sequence led by C2 or C3 covers exactly the code points 0x80 to 0xFF. C3
            // BF gives (3 << 6) | 0x3F = 0xFF, and C2 80 gives 0x80.
            out->push_back(static_cast<char>(((c & 0x03) << 6) | (next & 0x3F)));
        } else {
            return false;
        }
    }
    return true;
}

bool Convert(const nlohmann::json& in, Json* out) {
    switch (in.type()) {
        case nlohmann::json::value_t::null:
            out->v = nullptr;
            return true;
        case nlohmann::json::value_t::boolean:
            out->v = in.get<bool>();
            return true;
        case nlohmann::json::value_t::number_integer:
        case nlohmann::json::value_t::number_unsigned:
        case nlohmann::json::value_t::number_float:
            // Integers become doubles too, so Num() serves every number; whole values stay exact
            // up to 2^53.
            out->v = in.get<double>();
            return true;
        case nlohmann::json::value_t::string: {
            std::string bytes;
            if (!Bytes(in.get_ref<const std::string&>(), &bytes)) return false;
            out->v = std::move(bytes);
            return true;
        }
        case nlohmann::json::value_t::array: {
            JsonArray a;
            for (const nlohmann::json& item : in) {
                Json value;
                if (!Convert(item, &value)) return false;
                a.push_back(std::move(value));
            }
            out->v = std::move(a);
            return true;
        }
        case nlohmann::json::value_t::object: {
            JsonObject o;
            for (const auto& [key, item] : in.items()) {
                Json value;
                if (!Convert(item, &value)) return false;
                o[key] = std::move(value);
            }
            out->v = std::move(o);
            return true;
        }
        default:
            return false;
    }
}

}  // namespace

const Json& Json::operator[](const std::string& key) const {
    // Static, because the caller receives a reference that must outlive this call. Indexing a
    // value that is not an object throws std::bad_variant_access; only a missing key reads as
    // null.
    static const Json kNull{nullptr};
    const auto& o = std::get<JsonObject>(v);
    const auto it = o.find(key);
    return it == o.end() ? kNull : it->second;
}

bool ParseJson(const std::string& text, Json* out) {
    // With exceptions off, malformed text comes back as a discarded value and not as a throw.
    const nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
    return !parsed.is_discarded() && Convert(parsed, out);
}

std::vector<Json> ReadJsonLines(const std::string& path) {
    std::vector<Json> out;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        Json j;
        // Not fatal, since a gtest ASSERT cannot be used in a function that returns a value.
        // Convert writes its output only on success, so a bad line is still added, as null.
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
