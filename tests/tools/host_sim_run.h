#ifndef BSPADAPTEE_TESTS_TOOLS_HOST_SIM_RUN_H
#define BSPADAPTEE_TESTS_TOOLS_HOST_SIM_RUN_H

#include <map>
#include <string>
#include <variant>
#include <vector>

// The host simulator run as a user runs it (the built program, through
// $BSPADAPTEE_EMULATOR when set), and a small reader of its JSON lines.
namespace hostsimtest {

struct Json;
using JsonObject = std::map<std::string, Json>;
using JsonArray = std::vector<Json>;
struct Json {
    std::variant<std::nullptr_t, bool, double, std::string, JsonArray, JsonObject> v;
    bool IsNull() const { return std::holds_alternative<std::nullptr_t>(v); }
    const std::string& Str() const { return std::get<std::string>(v); }
    double Num() const { return std::get<double>(v); }
    bool Bool() const { return std::get<bool>(v); }
    const JsonArray& Arr() const { return std::get<JsonArray>(v); }
    // A missing key reads as null.
    const Json& operator[](const std::string& key) const;
};

// One JSON value, the whole text; false when it is not one.
bool ParseJson(const std::string& text, Json* out);
// Every line of a file, each a JSON value (a line that is not fails the test).
std::vector<Json> ReadJsonLines(const std::string& path);

struct Outcome {
    int status = -1;  // the exit status; -1 when it did not exit normally
    std::string out;
    std::string err;
};

// Runs bsp-host-sim with the arguments and `input` on its stdin.
Outcome RunHostSim(const std::vector<std::string>& args, const std::string& input = "");

std::vector<std::string> LinesStarting(const std::string& text, const std::string& prefix);
void WriteText(const std::string& path, const std::string& text);
std::string ReadText(const std::string& path);

}  // namespace hostsimtest

#endif  // BSPADAPTEE_TESTS_TOOLS_HOST_SIM_RUN_H
