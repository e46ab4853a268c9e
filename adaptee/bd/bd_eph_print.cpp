// The ephemeris records in the debug log: one printer per record, and the
// frame dump that picks the printer by cmdId.
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "bd_eph.h"
#include "platform/bsp_log.h"

namespace bspserv {
namespace {

using bsp::log::kTagBD;

// The printers read each field from the record's bytes at its offset: no
// record is copied whole (a dump reads its payload straight from the frame),
// and no pointer into a byte buffer is taken as a record.
template <typename F>
F Load(const uint8_t* p) {
    // Copying byte by byte makes any address valid for p, aligned or not. Nothing here checks
    // bounds: sizeof(F) bytes must be readable at p. The value is taken in the host's byte order.
    F v;
    std::memcpy(&v, p, sizeof(v));
    return v;
}

// The type comes from the record's own declaration, so a field that changes width is still loaded
// correctly; the format string and the U, L or LL around the argument do not follow by themselves
// and must be changed by hand. T must be a type offsetof accepts.
#define FIELD(T, p, f) Load<decltype(T::f)>((p) + offsetof(T, f))

// The formats say unsigned for the 8- and 16-bit fields, which integer
// promotion would hand over as int; and long long or long for 64-bit ones.
inline unsigned U(unsigned v) {
    return v;
}
inline long long LL(int64_t v) {
    return static_cast<long long>(v);
}
// For %ld, where LL serves %lld. The two are not interchangeable: long and long long are distinct
// types to the format check even where both are 64 bits wide.
inline long L(int64_t v) {
    return static_cast<long>(v);
}

// Lets a typed record go through the same byte printers as a frame's payload. Looking at an object
// through unsigned bytes is allowed by the aliasing rules; the other direction is what the
// printers avoid.
template <typename T>
const uint8_t* Bytes(const T* record) {
    return reinterpret_cast<const uint8_t*>(record);
}

// How many entries of a list to print: its count, never more than it holds.
inline unsigned Entries(long long num, unsigned max) {
    // A signed count can be negative. Without this test -1 would pass through min unchanged and
    // become 4294967295 in the cast, and the caller's loop would run far past the list. The
    // parameter is long long so that both the uint8_t and the int32_t counts arrive with their
    // value and sign kept.
    if (num <= 0) return 0;
    return static_cast<unsigned>(std::min<long long>(num, max));
}

// p needs a whole BdsEphemeris behind it. Arguments match the format by position alone, so a field
// added or moved has to change in both places at once.
void BdsEphemerisAt(const uint8_t* p) {
    using T = BdsEphemeris;
    BSP_LOGD(kTagBD,
             "svid:%u health:%hu toe:%u sqrtA:%u e:%u w:%d deltaN:%d m0:%d omega0:%d omegaDot:%d "
             "i0:%d iDot:%d cuc:%d cus:%d crc:%d crs:%d cic:%d cis:%d updateTime:%lld",
             U(FIELD(T, p, svid)), FIELD(T, p, health), FIELD(T, p, toe), FIELD(T, p, sqrtA),
             FIELD(T, p, e), FIELD(T, p, w), FIELD(T, p, deltaN), FIELD(T, p, m0),
             FIELD(T, p, omega0), FIELD(T, p, omegaDot), FIELD(T, p, i0), FIELD(T, p, iDot),
             FIELD(T, p, cuc), FIELD(T, p, cus), FIELD(T, p, crc), FIELD(T, p, crs),
             FIELD(T, p, cic), FIELD(T, p, cis), LL(FIELD(T, p, updateTime)));
}

void BdsEphemerisListAt(const uint8_t* p) {
    using T = BdsEphemerisList;
    // The count is logged as it was received, while the loop is held to kBdsEphemerisListMax. With
    // a num above that limit the log shows the large num followed by fewer list entries, which
    // points to a bad count and not to lost log lines.
    const uint8_t num = FIELD(T, p, num);
    BSP_LOGD(kTagBD, "num:%u seedTime: %lld", U(num), LL(FIELD(T, p, seedTime)));
    for (unsigned i = 0; i < Entries(num, kBdsEphemerisListMax); ++i) {
        BSP_LOGD(kTagBD, "list[%u]:", i);
        // Entries are an array inside the record, so entry i starts i * sizeof(BdsEphemeris) bytes
        // after the list's offset, with no gap between neighbours.
        BdsEphemerisAt(p + offsetof(T, list) + i * sizeof(BdsEphemeris));
    }
}

// The fields printed with %d need no wrapper: one narrower than int is promoted to int, which is
// just what %d takes. Those printed with %u go through U, since promotion alone would leave them
// signed.
void UtcModelAt(const uint8_t* p) {
    using T = UtcModel;
    BSP_LOGD(kTagBD, "a1:%d a0:%d tot:%u wnt:%u deltaTls:%d wnLsf:%u dn:%d deltaTlsf:%d",
             FIELD(T, p, a1), FIELD(T, p, a0), U(FIELD(T, p, tot)), U(FIELD(T, p, wnt)),
             FIELD(T, p, deltaTls), U(FIELD(T, p, wnLsf)), FIELD(T, p, dn), FIELD(T, p, deltaTlsf));
}

void IonoModelAt(const uint8_t* p) {
    using T = IonoModel;
    BSP_LOGD(kTagBD, "alfa0:%d alfa1:%d alfa2:%d alfa3:%d beta0:%d beta1:%d beta2:%d beta3:%d",
             FIELD(T, p, alfa0), FIELD(T, p, alfa1), FIELD(T, p, alfa2), FIELD(T, p, alfa3),
             FIELD(T, p, beta0), FIELD(T, p, beta1), FIELD(T, p, beta2), FIELD(T, p, beta3));
}

// A float passed to a variadic call is widened to double, so %f suits the coordinates and
// velocities without a cast.
void UserLocationAt(const uint8_t* p) {
    using T = UserLocation;
    BSP_LOGD(kTagBD, "utcTime:%lld x:%f y:%f z:%f vx:%f vy:%f vz:%f", LL(FIELD(T, p, utcTime)),
             FIELD(T, p, x), FIELD(T, p, y), FIELD(T, p, z), FIELD(T, p, vx), FIELD(T, p, vy),
             FIELD(T, p, vz));
}

void RsmcBdsEphemerisAt(const uint8_t* p) {
    using T = RsmcBdsEphemeris;
    BSP_LOGD(kTagBD,
             "svid:%u health:%u iod:%hu aodc:%u toc:%u a0:%d a1:%d a2:%d tgd:%d aode:%u urai:%u "
             "toe:%u sqrtA:%u e:%u w:%d deltaN:%d m0:%d omega0:%d omegaDot:%d i0:%d iDot:%d cuc:%d "
             "cus:%d crc:%d crs:%d cic:%d cis:%d updateTime:%lld bdsSrc:%u seedTime:%lld",
             U(FIELD(T, p, svid)), U(FIELD(T, p, health)), FIELD(T, p, iod), U(FIELD(T, p, aodc)),
             FIELD(T, p, toc), FIELD(T, p, a0), FIELD(T, p, a1), FIELD(T, p, a2), FIELD(T, p, tgd),
             U(FIELD(T, p, aode)), U(FIELD(T, p, urai)), FIELD(T, p, toe), FIELD(T, p, sqrtA),
             FIELD(T, p, e), FIELD(T, p, w), FIELD(T, p, deltaN), FIELD(T, p, m0),
             FIELD(T, p, omega0), FIELD(T, p, omegaDot), FIELD(T, p, i0), FIELD(T, p, iDot),
             FIELD(T, p, cuc), FIELD(T, p, cus), FIELD(T, p, crc), FIELD(T, p, crs),
             FIELD(T, p, cic), FIELD(T, p, cis), LL(FIELD(T, p, updateTime)),
             U(FIELD(T, p, bdsSrc)), LL(FIELD(T, p, seedTime)));
}

void RsmcBdsEphemerisListAt(const uint8_t* p) {
    using T = RsmcBdsEphemerisList;
    const uint8_t num = FIELD(T, p, num);
    // Each entry prints its own seedTime below, so this line gives the count alone, unlike the one
    // in BdsEphemerisListAt.
    BSP_LOGD(kTagBD, "num:%u", U(num));
    for (unsigned i = 0; i < Entries(num, kRsmcEphemerisListMax); ++i) {
        BSP_LOGD(kTagBD, "list[%u]:", i);
        RsmcBdsEphemerisAt(p + offsetof(T, list) + i * sizeof(RsmcBdsEphemeris));
    }
}

// toc and toe pass through U here, while RsmcBdsEphemerisAt hands over its own as they are. The
// wrappers depend on how each record declares the field, so an argument list cannot be carried
// from one printer to the other unchecked.
void RsmcGpsEphemerisAt(const uint8_t* p) {
    using T = RsmcGpsEphemeris;
    BSP_LOGD(kTagBD,
             "svid:%u weekNumber:%hu ura:%u iode:%hu m0:%d deltaN:%d ecc:%u sqrtA:%u omega0:%d "
             "i0:%d omega:%d omegaDot:%d iDot:%d cuc:%d cus:%d crc:%d crs:%d cic:%d cis:%d "
             "groupDelay:%d af0:%d af1:%d af2:%d aodc:%u health:%u toc:%u toe:%u "
             "fitIntervalFlag:%d aodo:%u ure:%ugpsSrc:%u seedTime:%lld",
             U(FIELD(T, p, svid)), FIELD(T, p, weekNumber), U(FIELD(T, p, ura)), FIELD(T, p, iode),
             FIELD(T, p, m0), FIELD(T, p, deltaN), FIELD(T, p, ecc), FIELD(T, p, sqrtA),
             FIELD(T, p, omega0), FIELD(T, p, i0), FIELD(T, p, omega), FIELD(T, p, omegaDot),
             FIELD(T, p, iDot), FIELD(T, p, cuc), FIELD(T, p, cus), FIELD(T, p, crc),
             FIELD(T, p, crs), FIELD(T, p, cic), FIELD(T, p, cis), FIELD(T, p, groupDelay),
             FIELD(T, p, af0), FIELD(T, p, af1), FIELD(T, p, af2), U(FIELD(T, p, aodc)),
             U(FIELD(T, p, health)), U(FIELD(T, p, toc)), U(FIELD(T, p, toe)),
             FIELD(T, p, fitIntervalFlag), U(FIELD(T, p, aodo)), U(FIELD(T, p, ure)),
             U(FIELD(T, p, gpsSrc)), LL(FIELD(T, p, seedTime)));
}

void RsmcGpsEphemerisListAt(const uint8_t* p) {
    using T = RsmcGpsEphemerisList;
    const uint8_t num = FIELD(T, p, num);
    BSP_LOGD(kTagBD, "num:%u", U(num));
    // Shares kRsmcEphemerisListMax with the RSMC BDS list, so a change of that limit affects both
    // loops.
    for (unsigned i = 0; i < Entries(num, kRsmcEphemerisListMax); ++i) {
        BSP_LOGD(kTagBD, "list[%u]:", i);
        RsmcGpsEphemerisAt(p + offsetof(T, list) + i * sizeof(RsmcGpsEphemeris));
    }
}

// Entry i is the pair svCn0[i], svid[i].
void Cn0ListAt(const uint8_t* p) {
    using T = EphCN0List;
    const uint8_t num = FIELD(T, p, num);
    for (unsigned i = 0; i < Entries(num, kEphCn0ListMax); ++i) {
        // FIELD cannot read one element: decltype of the member would be the whole array, which a
        // function cannot return. The element's address is worked out instead; for i = 2 both
        // values lie 8 bytes into their arrays.
        BSP_LOGD(kTagBD, "list[%u]: svCn0:%d svid:%d", i,
                 Load<int32_t>(p + offsetof(T, svCn0) + i * sizeof(int32_t)),
                 Load<int32_t>(p + offsetof(T, svid) + i * sizeof(int32_t)));
    }
}

// Both lists have the same layout and lie inside the one record, so each is printed from its own
// base address. The counts are logged here because Cn0ListAt prints entries alone; an empty list
// thus still leaves a line.
void EphCN0ListCnfAt(const uint8_t* p) {
    using T = EphCN0ListCnf;
    const uint8_t* gps = p + offsetof(T, gpsList);
    const uint8_t* bds = p + offsetof(T, bdsList);
    BSP_LOGD(kTagBD, "gpsList: num:%u", U(FIELD(EphCN0List, gps, num)));
    Cn0ListAt(gps);
    BSP_LOGD(kTagBD, "bdsList: num:%u\n", U(FIELD(EphCN0List, bds, num)));
    Cn0ListAt(bds);
}

void RsmcSeedTimeInfoAt(const uint8_t* p) {
    using T = RsmcSeedTimeInfo;
    BSP_LOGD(kTagBD, "seedTime28Day:%lld seedTime7Day:%lld", LL(FIELD(T, p, seedTime28Day)),
             LL(FIELD(T, p, seedTime7Day)));
}

// Selects the label of the log line and nothing else: both kinds of entry have the same layout.
enum class Orbit { kGeo, kMeo };

void ObritEntriesAt(Orbit orbit, const uint8_t* entries, int32_t num, unsigned max) {
    using T = ObritChangeEntry;
    // num comes straight from the record as a signed 32-bit value; zero or a negative one prints
    // no entry, and a large one stops at max.
    for (unsigned i = 0; i < Entries(num, max); ++i) {
        const uint8_t* e = entries + i * sizeof(T);
        const int32_t svid = FIELD(T, e, svid);
        const long start = L(FIELD(T, e, startTime));
        const long end = L(FIELD(T, e, endTime));
        if (orbit == Orbit::kGeo) {
            BSP_LOGD(kTagBD, "GeoIdx[%u]: svid:%d startTime:%ld endTime:%ld", i, svid, start, end);
        } else {
            BSP_LOGD(kTagBD, "MeoIdx[%u]: svid:%d startTime:%ld endTime:%ld", i, svid, start, end);
        }
    }
}

void SatelliteParamAt(const uint8_t* p) {
    using T = SatelliteParam;
    const int32_t geo = FIELD(T, p, obritChangeGeoNum);
    const int32_t meo = FIELD(T, p, obritChangeMeoNum);
    BSP_LOGD(kTagBD, "releaseTime:%ld obritChangeGeoNum:%d obritChangeMeoNum:%d",
             L(FIELD(T, p, releaseTime)), geo, meo);
    // The two arrays have limits of their own. Each count must stay paired with its own array and
    // maximum, or the loop would run into the fields that follow.
    ObritEntriesAt(Orbit::kGeo, p + offsetof(T, obritChangeGeo), geo, kObritChangeGeoMax);
    ObritEntriesAt(Orbit::kMeo, p + offsetof(T, obritChangeMeo), meo, kObritChangeMeoMax);
}

#undef FIELD

// size serves the compile-time check below. print is given no length, so its caller must have the
// whole record in place behind bytes.
struct PayloadRow {
    int32_t cmdId;
    size_t size;
    void (*print)(const uint8_t* bytes);
};

// The payload record of each cmdId.
constexpr PayloadRow kPayloads[] = {
    {EPH_CMD_BDS_EPHEMERIS_LIST, sizeof(BdsEphemerisList), BdsEphemerisListAt},
    {EPH_CMD_UTC_MODEL, sizeof(UtcModel), UtcModelAt},
    {EPH_CMD_IONO_MODEL, sizeof(IonoModel), IonoModelAt},
    {EPH_CMD_USER_LOCATION, sizeof(UserLocation), UserLocationAt},
    {EPH_CMD_RSMC_BDS_EPHEMERIS_LIST, sizeof(RsmcBdsEphemerisList), RsmcBdsEphemerisListAt},
    {EPH_CMD_RSMC_GPS_EPHEMERIS_LIST, sizeof(RsmcGpsEphemerisList), RsmcGpsEphemerisListAt},
    {EPH_CMD_CN0_LIST_CNF, sizeof(EphCN0ListCnf), EphCN0ListCnfAt},
    {EPH_CMD_RSMC_SEED_TIME_INFO, sizeof(RsmcSeedTimeInfo), RsmcSeedTimeInfoAt},
    {EPH_CMD_SATELLITE_PARAM, sizeof(SatelliteParam), SatelliteParamAt},
};

// The printers check no bounds themselves, so the build does it for them: a payload may end
// exactly at kEphDumpExtent, but a row whose record reaches one byte further stops compilation.
constexpr bool PayloadsFitTheBody() {
    for (const PayloadRow& row : kPayloads) {
        if (kEphPayloadOffset + row.size > kEphDumpExtent) return false;
    }
    return true;
}
static_assert(PayloadsFitTheBody(), "every payload record is read inside the zeroed extent");

}  // namespace

// The public printers from here on treat null as nothing to print and otherwise use the same byte
// printers as the dump, so a record gives the same field lines either way. They do not ask first
// whether debug lines are logged, as EPhMsgInfoDump does.
void PrintBdsEphemeris(const BdsEphemeris* eph) {
    if (eph != nullptr) BdsEphemerisAt(Bytes(eph));
}
void PrintBdsEphemerisList(const BdsEphemerisList* list) {
    if (list != nullptr) BdsEphemerisListAt(Bytes(list));
}
void PrintUtcModel(const UtcModel* utc) {
    if (utc != nullptr) UtcModelAt(Bytes(utc));
}
void PrintIonoModel(const IonoModel* iono) {
    if (iono != nullptr) IonoModelAt(Bytes(iono));
}
void PrintUserLocation(const UserLocation* loc) {
    if (loc != nullptr) UserLocationAt(Bytes(loc));
}
void PrintRsmcBdsEphemeris(const RsmcBdsEphemeris* eph) {
    if (eph != nullptr) RsmcBdsEphemerisAt(Bytes(eph));
}
void PrintRsmcBdsEphemerisList(const RsmcBdsEphemerisList* list) {
    if (list != nullptr) RsmcBdsEphemerisListAt(Bytes(list));
}
// Prints one entry by itself, without the list[i] line that precedes it when the whole list is
// printed.
void PrintRsmcGpsEphemeris(const RsmcGpsEphemeris* eph) {
    if (eph != nullptr) RsmcGpsEphemerisAt(Bytes(eph));
}
void PrintRsmcGpsEphemerisList(const RsmcGpsEphemerisList* list) {
    if (list != nullptr) RsmcGpsEphemerisListAt(Bytes(list));
}
void PrintEphCN0ListCnf(const EphCN0ListCnf* cnf) {
    if (cnf != nullptr) EphCN0ListCnfAt(Bytes(cnf));
}
void PrintRsmcSeedTimeInfo(const RsmcSeedTimeInfo* seed) {
    if (seed != nullptr) RsmcSeedTimeInfoAt(Bytes(seed));
}
void PrintSatelliteParam(const SatelliteParam* param) {
    if (param != nullptr) SatelliteParamAt(Bytes(param));
}

// msgLen is printed but does not limit what is read: the payload record is read at its full size.
// The frame must therefore be readable, and filled in, up to kEphDumpExtent, even when its data is
// shorter. BuildFrame does this by default; a frame built with forDump false is not fit for this
// call.
void EPhMsgInfoDump(const EPH_MSG_RAW_DATA_ST* frame) {
    // Every line of the dump is a debug line: where they are not logged the
    // records are not walked at all.
    if (frame == nullptr || !bsp::log::IsLoggable(ANDROID_LOG_DEBUG, kTagBD)) return;
    const uint8_t* bytes = Bytes(frame);
    using H = EphMsgHeader;
    // Header offsets are applied to the frame's own address, which holds as long as the header is
    // the frame's first part. Each value is loaded as uint32_t to suit %x and %u, so these header
    // fields must stay 4 bytes wide.
    BSP_LOGD(kTagBD, "EPhMsgInfoDump: srcId:0x%x dstId:0x%x msgId:0x%x msgLen:%u",
             Load<uint32_t>(bytes + offsetof(H, srcId)), Load<uint32_t>(bytes + offsetof(H, dstId)),
             Load<uint32_t>(bytes + offsetof(H, msgId)),
             Load<uint32_t>(bytes + offsetof(H, msgLen)));
    const uint8_t* body = bytes + offsetof(EPH_MSG_RAW_DATA_ST, body);
    // The body opens with two 32-bit values, cmdId at 0 and validFlag at 4; the payload follows at
    // kEphPayloadOffset.
    const int32_t cmdId = Load<int32_t>(body);
    BSP_LOGD(kTagBD, "cmdId:%d validFlag:%d", cmdId, Load<int32_t>(body + sizeof(int32_t)));
    for (const PayloadRow& row : kPayloads) {
        if (row.cmdId == cmdId) {
            // validFlag plays no part in the choice: the payload is printed whatever its value.
            // Returning here keeps the unknown-command line below for a cmdId without a row.
            row.print(body + kEphPayloadOffset);
            return;
        }
    }
    // The header and cmdId are already in the log by now; the payload is left unread, since its
    // layout is not known.
    BSP_LOGD(kTagBD, "Unknown cmdId:%d", cmdId);
}

}  // namespace bspserv
