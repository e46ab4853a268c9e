#include "sim/tt-stack-sim/answers.h"

#include "sim/tt-stack-sim/script.h"

namespace ttsim {
namespace {

enum class Kind {
    kAt,           // AT text request, answered "\r\nOK\r\n" unless the AT table knows better
    kBinary,       // binary request, acknowledged with "\r\nOK\r\n"
    kCpStart,      // 4-byte result word
    kCpStop,       // 4-byte result word
    kCpResult,     // 8-byte self-test result record
    kRfTest,       // RF test AT text, answered "OK" unless the AT table knows better
    kPassThrough,  // host AT text, answered "OK" unless the AT table knows better
};

struct RequestRow {
    uint32_t type;
    Kind kind;
};

constexpr RequestRow kRequests[] = {
    {0x10201, Kind::kAt},          {0x10211, Kind::kAt},       {0x10221, Kind::kAt},
    {0x10231, Kind::kAt},          {0x10301, Kind::kAt},       {0x10307, Kind::kAt},
    {0x10309, Kind::kAt},          {0x10311, Kind::kAt},       {0x10321, Kind::kAt},
    {0x10331, Kind::kAt},          {0x10341, Kind::kAt},       {0x10401, Kind::kAt},
    {0x10501, Kind::kAt},          {0x10504, Kind::kAt},       {0x10511, Kind::kAt},
    {0x10521, Kind::kAt},          {0x10531, Kind::kAt},       {0x10541, Kind::kAt},
    {0x20002, Kind::kBinary},      {0x40202, Kind::kBinary},   {0x40301, Kind::kAt},
    {0x50001, Kind::kBinary},      {0x60201, Kind::kBinary},   {0x70101, Kind::kCpStart},
    {0x70103, Kind::kCpStop},      {0x70105, Kind::kCpResult}, {0x70107, Kind::kRfTest},
    {0x80001, Kind::kPassThrough},
};

// Answers by AT command (compared without line end, upper-cased). A row with
// type 0 applies to every AT-carrying request.
struct AtRow {
    uint32_t type;
    const char* command;
    const char* answer;
};

constexpr AtRow kAtAnswers[] = {
    {0, "AT+CESQ", "+CESQ: 99,99,255,255,20,60\r\n\r\nOK\r\n"},
    {0, "AT+CREG?", "+CREG: 2,1\r\n\r\nOK\r\n"},
    {0, "AT+CGMR", "+CGMR: TTSTACK-SIM 1.0.0\r\n\r\nOK\r\n"},
    {0, "AT+CLCC", "+CLCC: 1,0,0,0,0\r\n\r\nOK\r\n"},
    {0, "AT+CEND?", "+CEND: 16\r\n\r\nOK\r\n"},
    {0x70107, "AT+PWRDET?", "1,2,23.5\r\nOK"},
    {0x70107, "AT+RSSI=70", "+RSSI:-85\r\nOK"},
};

std::string Word(uint32_t value) {
    std::string out;
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(static_cast<char>((value >> shift) & 0xffu));
    }
    return out;
}

bool FromAtTable(uint32_t type, const std::string& request, std::string* answer) {
    const std::string command = NormaliseAt(request);
    for (const AtRow& row : kAtAnswers) {
        if ((row.type == 0 || row.type == type) && command == row.command) {
            *answer = row.answer;
            return true;
        }
    }
    return false;
}

}  // namespace

bool IsRequestType(uint32_t type) {
    for (const RequestRow& row : kRequests) {
        if (row.type == type) return true;
    }
    return false;
}

bool DefaultAnswer(uint32_t type, const std::string& requestPayload, const CpTestConfig& cp,
                   std::string* answer) {
    for (const RequestRow& row : kRequests) {
        if (row.type != type) continue;
        switch (row.kind) {
            case Kind::kAt:
                if (!FromAtTable(type, requestPayload, answer)) *answer = "\r\nOK\r\n";
                return true;
            case Kind::kBinary:
                *answer = "\r\nOK\r\n";
                return true;
            case Kind::kCpStart:
                *answer = Word(cp.startWord);
                return true;
            case Kind::kCpStop:
                *answer = Word(cp.stopWord);
                return true;
            case Kind::kCpResult:
                answer->assign(reinterpret_cast<const char*>(cp.result.data()), cp.result.size());
                return true;
            case Kind::kRfTest:
            case Kind::kPassThrough:
                if (!FromAtTable(type, requestPayload, answer)) *answer = "OK";
                return true;
        }
    }
    return false;
}

}  // namespace ttsim
