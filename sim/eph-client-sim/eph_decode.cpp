/*
 * Prints frames from the adapter as text, driven by constant tables instead of structs. A Record
 * describes the payload of one cmdId through its Fields and Lists, and DescribeFrame walks the
 * matching Record over a zero-padded copy of the body. All values are read by Load in the byte
 * order of the host. The rest converts headers to and from bytes and hex text to bytes.
 */
#include "sim/eph-client-sim/eph_decode.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

namespace ephsim {
namespace {

enum class Type : uint8_t { kU8, kI8, kU16, kI16, kU32, kI32, kI64, kF64 };

// The offset counts from the base given to AppendFields: the payload start for a record's own
// fields, the entry start for fields of a list.
struct Field {
    const char* name;
    uint16_t offset;
    Type type;
};

// An array inside a record: `count` entries (read from countOffset), at most
// `max`, the first at `first`, one every `stride` bytes.
struct List {
    const char* name;
    uint16_t countOffset;
    Type countType;
    // Like countOffset, this counts from the payload start, not from the count.
    uint16_t first;
    uint16_t stride;
    uint16_t max;
    const Field* fields;
    size_t fieldCount;
};

// The size is that of the payload alone, without the cmdId and validFlag before it. It decides
// only whether the line ends in " short"; the fields are printed either way.
struct Record {
    int32_t cmdId;
    const char* name;
    uint16_t size;
    const Field* fields;
    size_t fieldCount;
    const List* lists;
    size_t listCount;
};

// Takes the length from the array type, so a row added to a table is counted without a second
// edit. The overload below does the same for lists.
template <size_t N>
constexpr size_t Count(const Field (&)[N]) {
    return N;
}
template <size_t N>
constexpr size_t Count(const List (&)[N]) {
    return N;
}

// Gaps between offsets are bytes that are not printed, such as 68 to 71 before the 8-byte
// updateTime. The last field ends at 72 + 8 = 80, the stride used in kBdsListLists.
constexpr Field kBdsEph[] = {
    {"svid", 0, Type::kU8},         {"health", 2, Type::kU16}, {"toe", 4, Type::kU32},
    {"sqrtA", 8, Type::kU32},       {"e", 12, Type::kU32},     {"w", 16, Type::kI32},
    {"deltaN", 20, Type::kI16},     {"m0", 24, Type::kI32},    {"omega0", 28, Type::kI32},
    {"omegaDot", 32, Type::kI32},   {"i0", 36, Type::kI32},    {"iDot", 40, Type::kI16},
    {"cuc", 44, Type::kI32},        {"cus", 48, Type::kI32},   {"crc", 52, Type::kI32},
    {"crs", 56, Type::kI32},        {"cic", 60, Type::kI32},   {"cis", 64, Type::kI32},
    {"updateTime", 72, Type::kI64},
};
// Ends at 112 + 8 = 120, the stride in kRsmcBdsLists.
constexpr Field kRsmcBdsEph[] = {
    {"svid", 0, Type::kU8},         {"health", 1, Type::kU8},   {"iod", 2, Type::kU16},
    {"aodc", 4, Type::kU8},         {"toc", 8, Type::kU32},     {"a0", 12, Type::kI32},
    {"a1", 16, Type::kI32},         {"a2", 20, Type::kI16},     {"tgd", 22, Type::kI16},
    {"aode", 24, Type::kU8},        {"urai", 25, Type::kU8},    {"toe", 28, Type::kU32},
    {"sqrtA", 32, Type::kU32},      {"e", 36, Type::kU32},      {"w", 40, Type::kI32},
    {"deltaN", 44, Type::kI16},     {"m0", 48, Type::kI32},     {"omega0", 52, Type::kI32},
    {"omegaDot", 56, Type::kI32},   {"i0", 60, Type::kI32},     {"iDot", 64, Type::kI16},
    {"cuc", 68, Type::kI32},        {"cus", 72, Type::kI32},    {"crc", 76, Type::kI32},
    {"crs", 80, Type::kI32},        {"cic", 84, Type::kI32},    {"cis", 88, Type::kI32},
    {"updateTime", 96, Type::kI64}, {"bdsSrc", 104, Type::kU8}, {"seedTime", 112, Type::kI64},
};
// Ends at 80 + 8 = 88, the stride in kRsmcGpsLists.
constexpr Field kRsmcGpsEph[] = {
    {"svid", 0, Type::kU8},     {"weekNumber", 2, Type::kU16},
    {"ura", 4, Type::kU8},      {"iode", 6, Type::kU16},
    {"m0", 8, Type::kI32},      {"deltaN", 12, Type::kI16},
    {"ecc", 16, Type::kU32},    {"sqrtA", 20, Type::kU32},
    {"omega0", 24, Type::kI32}, {"i0", 28, Type::kI32},
    {"omega", 32, Type::kI32},  {"omegaDot", 36, Type::kI32},
    {"iDot", 40, Type::kI16},   {"cuc", 42, Type::kI16},
    {"cus", 44, Type::kI16},    {"crc", 46, Type::kI16},
    {"crs", 48, Type::kI16},    {"cic", 50, Type::kI16},
    {"cis", 52, Type::kI16},    {"groupDelay", 54, Type::kI8},
    {"af0", 56, Type::kI32},    {"af1", 60, Type::kI32},
    {"af2", 64, Type::kI32},    {"aodc", 68, Type::kU16},
    {"health", 70, Type::kU8},  {"toc", 72, Type::kU16},
    {"toe", 74, Type::kU16},    {"fitIntervalFlag", 76, Type::kI8},
    {"aodo", 77, Type::kU8},    {"ure", 78, Type::kU8},
    {"gpsSrc", 79, Type::kU8},  {"seedTime", 80, Type::kI64},
};
// Relative to entry i at 4 + 4 * i: svCn0[i] there, svid[i] 24 bytes on.
constexpr Field kCn0Pair[] = {{"svCn0", 0, Type::kI32}, {"svid", 24, Type::kI32}};
constexpr Field kOrbitEntry[] = {
    {"svid", 0, Type::kI32}, {"startTime", 8, Type::kI64}, {"endTime", 16, Type::kI64}};

constexpr Field kBdsListFields[] = {{"num", 0, Type::kU8}, {"seedTime", 8, Type::kI64}};
// Five entries of 80 bytes from offset 16 end at 416, the record size in kRecords. A change to the
// stride or the maximum has to be carried over there.
constexpr List kBdsListLists[] = {{"list", 0, Type::kU8, 16, 80, 5, kBdsEph, Count(kBdsEph)}};
constexpr Field kNumField[] = {{"num", 0, Type::kU8}};
// 8 + 6 * 120 = 728, the record size.
constexpr List kRsmcBdsLists[] = {
    {"list", 0, Type::kU8, 8, 120, 6, kRsmcBdsEph, Count(kRsmcBdsEph)}};
// 8 + 6 * 88 = 536, the record size.
constexpr List kRsmcGpsLists[] = {{"list", 0, Type::kU8, 8, 88, 6, kRsmcGpsEph, Count(kRsmcGpsEph)}};
constexpr Field kUtc[] = {
    {"a1", 0, Type::kI32}, {"a0", 4, Type::kI32},        {"tot", 8, Type::kU8},
    {"wnt", 9, Type::kU8}, {"deltaTls", 10, Type::kI8},  {"wnLsf", 11, Type::kU8},
    {"dn", 12, Type::kI8}, {"deltaTlsf", 13, Type::kI8},
};
constexpr Field kIono[] = {
    {"alfa0", 0, Type::kI8}, {"alfa1", 1, Type::kI8}, {"alfa2", 2, Type::kI8},
    {"alfa3", 3, Type::kI8}, {"beta0", 4, Type::kI8}, {"beta1", 5, Type::kI8},
    {"beta2", 6, Type::kI8}, {"beta3", 7, Type::kI8},
};
constexpr Field kLocation[] = {
    {"utcTime", 0, Type::kI64}, {"x", 8, Type::kF64},   {"y", 16, Type::kF64},
    {"z", 24, Type::kF64},      {"vx", 32, Type::kF64}, {"vy", 40, Type::kF64},
    {"vz", 48, Type::kF64},
};
constexpr Field kCn0Fields[] = {{"gpsList.num", 0, Type::kU8}, {"bdsList.num", 52, Type::kU8}};
// Each list is two parallel arrays of six int32 values, hence a stride of 4 although the two
// fields lie 24 bytes apart. Entry 2 of gpsList starts at 4 + 2 * 4 = 12, so its svCn0 is at 12
// and its svid at 36. The GPS arrays end at 52, where the BDS count begins.
constexpr List kCn0Lists[] = {
    {"gpsList", 0, Type::kU8, 4, 4, 6, kCn0Pair, Count(kCn0Pair)},
    {"bdsList", 52, Type::kU8, 56, 4, 6, kCn0Pair, Count(kCn0Pair)},
};
constexpr Field kSeed[] = {{"seedTime28Day", 0, Type::kI64}, {"seedTime7Day", 8, Type::kI64}};
constexpr Field kSatFields[] = {
    {"releaseTime", 8, Type::kI64},
    {"obritChangeGeoNum", 16, Type::kI32},
    {"obritChangeMeoNum", 96, Type::kI32},
};
// The three geo entries end at 24 + 3 * 24 = 96, where the meo count lies. The twenty meo entries
// end at 104 + 20 * 24 = 584, the record size.
constexpr List kSatLists[] = {
    {"geo", 16, Type::kI32, 24, 24, 3, kOrbitEntry, Count(kOrbitEntry)},
    {"meo", 96, Type::kI32, 104, 24, 20, kOrbitEntry, Count(kOrbitEntry)},
};

// Searched by cmdId in DescribeFrame. With the 8 bytes before the payload, each record has to fit
// in kMaxBodyFromAdapter, because the padded copy there is no larger; the biggest takes 8 + 728 =
// 736 of 1008 bytes.
constexpr Record kRecords[] = {
    {0, "BdsEphemerisList", 416, kBdsListFields, Count(kBdsListFields), kBdsListLists, 1},
    {1, "UtcModel", 16, kUtc, Count(kUtc), nullptr, 0},
    {2, "IonoModel", 8, kIono, Count(kIono), nullptr, 0},
    {3, "UserLocation", 56, kLocation, Count(kLocation), nullptr, 0},
    {16, "RsmcBdsEphemerisList", 728, kNumField, 1, kRsmcBdsLists, 1},
    {18, "RsmcGpsEphemerisList", 536, kNumField, 1, kRsmcGpsLists, 1},
    {19, "EphCN0ListCnf", 104, kCn0Fields, Count(kCn0Fields), kCn0Lists, Count(kCn0Lists)},
    {20, "RsmcSeedTimeInfo", 16, kSeed, Count(kSeed), nullptr, 0},
    {22, "SatelliteParam", 584, kSatFields, Count(kSatFields), kSatLists, Count(kSatLists)},
};

// Copies instead of casting the pointer, as p need not be aligned for T.
template <typename T>
T Load(const uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof(v));
    return v;
}

// Widens each type to int64_t, so a large kU32 stays positive and one print format serves all
// integers. AppendFields prints kF64 on its own and doesn't come here for it.
int64_t Integer(const uint8_t* p, Type t) {
    switch (t) {
        case Type::kU8:
            return Load<uint8_t>(p);
        case Type::kI8:
            return Load<int8_t>(p);
        case Type::kU16:
            return Load<uint16_t>(p);
        case Type::kI16:
            return Load<int16_t>(p);
        case Type::kU32:
            return Load<uint32_t>(p);
        case Type::kI32:
            return Load<int32_t>(p);
        case Type::kI64:
            return Load<int64_t>(p);
        case Type::kF64:
            return static_cast<int64_t>(Load<double>(p));
    }
    return 0;
}

// The attribute lets the compiler check the arguments against the format.
void Append(std::string* out, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void Append(std::string* out, const char* fmt, ...) {
    char buf[128];
    va_list args;
    va_start(args, fmt);
    const int n = std::vsnprintf(buf, sizeof(buf), fmt, args);
    va_end(args);
    // vsnprintf returns the length it wanted, not what it stored. If 200 characters were wanted,
    // the 127 that fit are appended; a negative result appends nothing.
    if (n > 0) out->append(buf, static_cast<size_t>(n) < sizeof(buf) ? n : sizeof(buf) - 1);
}

// Puts a space before each field, which suits the frame line; the list code in DescribeFrame
// strips the first one.
void AppendFields(std::string* out, const uint8_t* base, const Field* fields, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const Field& f = fields[i];
        if (f.type == Type::kF64) {
            Append(out, " %s=%g", f.name, Load<double>(base + f.offset));
        } else {
            Append(out, " %s=%" PRId64, f.name, Integer(base + f.offset, f.type));
        }
    }
}

}  // namespace

// The caller must supply at least kHeaderLen readable bytes.
Header ReadHeader(const uint8_t* bytes) {
    return Load<Header>(bytes);
}

std::string EncodeHeader(const Header& h) {
    std::string out(kHeaderLen, '\0');
    std::memcpy(out.data(), &h, kHeaderLen);
    return out;
}

std::string DescribeFrame(const Header& h, const uint8_t* body, size_t bodyLen) {
    std::string out;
    Append(&out, "frame src=0x%x dst=0x%x msgId=0x%x msgLen=%u", h.srcId, h.dstId, h.msgId,
           h.msgLen);
    // Read as the adapter's dump does: from a zeroed frame-sized body.
    std::vector<uint8_t> padded(kMaxBodyFromAdapter, 0);
    // A short body leaves zeros behind it and a longer one is cut, so the table reads below stay
    // inside the buffer whatever bodyLen is.
    std::memcpy(padded.data(), body, bodyLen < padded.size() ? bodyLen : padded.size());
    const int32_t cmdId = Load<int32_t>(padded.data());
    Append(&out, " cmdId=%d validFlag=%d", cmdId, Load<int32_t>(padded.data() + 4));
    const uint8_t* payload = padded.data() + 8;
    for (const Record& r : kRecords) {
        if (r.cmdId != cmdId) continue;
        Append(&out, " %s", r.name);
        AppendFields(&out, payload, r.fields, r.fieldCount);
        for (size_t l = 0; l < r.listCount; ++l) {
            const List& list = r.lists[l];
            int64_t n = Integer(payload + list.countOffset, list.countType);
            // The count comes from the frame and can't be trusted as an index bound. For a list of
            // at most 5, a count of 200 becomes 5 and a negative one 0, which keeps each entry
            // inside the record.
            n = n < 0 ? 0 : (n > list.max ? list.max : n);
            for (int64_t i = 0; i < n; ++i) {
                Append(&out, " %s[%" PRId64 "]={", list.name, i);
                std::string entry;
                AppendFields(&entry, payload + list.first + i * list.stride, list.fields,
                             list.fieldCount);
                // Drops the leading space from AppendFields. The test for empty matters because
                // substr(1) throws on an empty string.
                out += entry.empty() ? entry : entry.substr(1);
                out += "}";
            }
        }
        // Compares with the whole fixed-size record, not with the entries in use: RsmcSeedTimeInfo
        // needs 8 + 16 = 24 bytes, and a list record is short if its unused tail is absent.
        if (bodyLen < 8u + r.size) out += " short";
        return out;
    }
    out += " unknown";
    return out;
}

// Empty text succeeds with empty output. An odd length leaves *out untouched, but a bad digit
// leaves the bytes decoded before it, so use *out only after true.
bool ParseHex(const std::string& hex, std::string* out) {
    if (hex.size() % 2 != 0) return false;
    out->clear();
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (size_t i = 0; i < hex.size(); i += 2) {
        const int hi = nibble(hex[i]);
        const int lo = nibble(hex[i + 1]);
        if (hi < 0 || lo < 0) return false;
        out->push_back(static_cast<char>(hi * 16 + lo));
    }
    return true;
}

}  // namespace ephsim
