#ifndef BSPADAPTEE_BD_EPH_H
#define BSPADAPTEE_BD_EPH_H

// The records of the ephemeris relay between the host and the local
// ephemeris client ("/data/vendor/gnss/ctrl2adapter_eph"), and their
// printers. Native byte order (little-endian on the phone); the padding
// bytes are zero in frames the adapter builds. The layouts are the wire
// format: read them from received bytes with memcpy, never through a cast.

#include <cstddef>
#include <cstdint>

#include "bsp_export.h"

namespace bspserv {

// 16 bytes, the same in both directions.
struct EphMsgHeader {
    uint32_t srcId;   // 0x11110004 in frames the adapter sends
    uint32_t dstId;   // 0x11110030 in frames the adapter sends
    uint32_t msgId;   // chosen by the sender, passed through
    uint32_t msgLen;  // body bytes that follow
};

inline constexpr uint32_t kEphSrcId = 0x11110004;
inline constexpr uint32_t kEphDstId = 0x11110030;
inline constexpr size_t kEphFrameMax = 1024;
inline constexpr size_t kEphBodyMax = kEphFrameMax - sizeof(EphMsgHeader);

// A frame from the adapter to the client. The body as the host supplies it
// starts with two 32-bit words, cmdId and validFlag, then the payload record
// that cmdId selects.
struct EPH_MSG_RAW_DATA_ST {
    EphMsgHeader header;
    uint8_t body[kEphBodyMax];
};

// Payload records, by cmdId.
enum EphCmdId : int32_t {
    EPH_CMD_BDS_EPHEMERIS_LIST = 0,
    EPH_CMD_UTC_MODEL = 1,
    EPH_CMD_IONO_MODEL = 2,
    EPH_CMD_USER_LOCATION = 3,
    EPH_CMD_RSMC_BDS_EPHEMERIS_LIST = 16,
    EPH_CMD_RSMC_GPS_EPHEMERIS_LIST = 18,
    EPH_CMD_CN0_LIST_CNF = 19,
    EPH_CMD_RSMC_SEED_TIME_INFO = 20,
    EPH_CMD_SATELLITE_PARAM = 22,
};

// Where the payload record starts in the body: after cmdId and validFlag.
inline constexpr size_t kEphPayloadOffset = 8;

struct BdsEphemeris {
    uint8_t svid;
    uint16_t health;
    uint32_t toe;
    uint32_t sqrtA;
    uint32_t e;
    int32_t w;
    int16_t deltaN;
    int32_t m0;
    int32_t omega0;
    int32_t omegaDot;
    int32_t i0;
    int16_t iDot;
    int32_t cuc;
    int32_t cus;
    int32_t crc;
    int32_t crs;
    int32_t cic;
    int32_t cis;
    int64_t updateTime;
};

inline constexpr unsigned kBdsEphemerisListMax = 5;
struct BdsEphemerisList {
    uint8_t num;  // valid entries of list
    int64_t seedTime;
    BdsEphemeris list[kBdsEphemerisListMax];
};

struct UtcModel {
    int32_t a1;
    int32_t a0;
    uint8_t tot;
    uint8_t wnt;
    int8_t deltaTls;
    uint8_t wnLsf;
    int8_t dn;
    int8_t deltaTlsf;
};

struct IonoModel {
    int8_t alfa0;
    int8_t alfa1;
    int8_t alfa2;
    int8_t alfa3;
    int8_t beta0;
    int8_t beta1;
    int8_t beta2;
    int8_t beta3;
};

struct UserLocation {
    int64_t utcTime;
    double x;
    double y;
    double z;
    double vx;
    double vy;
    double vz;
};

struct RsmcBdsEphemeris {
    uint8_t svid;
    uint8_t health;
    uint16_t iod;
    uint8_t aodc;
    uint32_t toc;
    int32_t a0;
    int32_t a1;
    int16_t a2;
    int16_t tgd;
    uint8_t aode;
    uint8_t urai;
    uint32_t toe;
    uint32_t sqrtA;
    uint32_t e;
    int32_t w;
    int16_t deltaN;
    int32_t m0;
    int32_t omega0;
    int32_t omegaDot;
    int32_t i0;
    int16_t iDot;
    int32_t cuc;
    int32_t cus;
    int32_t crc;
    int32_t crs;
    int32_t cic;
    int32_t cis;
    int64_t updateTime;
    uint8_t bdsSrc;
    int64_t seedTime;
};

inline constexpr unsigned kRsmcEphemerisListMax = 6;
struct RsmcBdsEphemerisList {
    uint8_t num;
    RsmcBdsEphemeris list[kRsmcEphemerisListMax];
};

struct RsmcGpsEphemeris {
    uint8_t svid;
    uint16_t weekNumber;
    uint8_t ura;
    uint16_t iode;
    int32_t m0;
    int16_t deltaN;
    uint32_t ecc;
    uint32_t sqrtA;
    int32_t omega0;
    int32_t i0;
    int32_t omega;
    int32_t omegaDot;
    int16_t iDot;
    int16_t cuc;
    int16_t cus;
    int16_t crc;
    int16_t crs;
    int16_t cic;
    int16_t cis;
    int8_t groupDelay;
    int32_t af0;
    int32_t af1;
    int32_t af2;
    uint16_t aodc;
    uint8_t health;
    uint16_t toc;
    uint16_t toe;
    int8_t fitIntervalFlag;
    uint8_t aodo;
    uint8_t ure;
    uint8_t gpsSrc;
    int64_t seedTime;
};

struct RsmcGpsEphemerisList {
    uint8_t num;
    RsmcGpsEphemeris list[kRsmcEphemerisListMax];
};

inline constexpr unsigned kEphCn0ListMax = 6;
// Entry i is the pair svCn0[i], svid[i].
struct EphCN0List {
    uint8_t num;
    int32_t svCn0[kEphCn0ListMax];
    int32_t svid[kEphCn0ListMax];
};

struct EphCN0ListCnf {
    EphCN0List gpsList;
    EphCN0List bdsList;
};

struct RsmcSeedTimeInfo {
    int64_t seedTime28Day;
    int64_t seedTime7Day;
};

struct ObritChangeEntry {
    int32_t svid;
    int64_t startTime;
    int64_t endTime;
};

inline constexpr unsigned kObritChangeGeoMax = 3;
inline constexpr unsigned kObritChangeMeoMax = 20;
struct SatelliteParam {
    uint8_t reserved[8];  // not interpreted here
    int64_t releaseTime;
    int32_t obritChangeGeoNum;
    ObritChangeEntry obritChangeGeo[kObritChangeGeoMax];
    int32_t obritChangeMeoNum;
    ObritChangeEntry obritChangeMeo[kObritChangeMeoMax];
};

// Logs the frame's header, cmdId and validFlag, and its payload by cmdId,
// at debug priority. Reads the frame as far as the payload record goes, not
// only msgLen bytes: what lies beyond msgLen is read as the frame holds it
// (zero in frames the adapter built).
BSP_EXPORT void EPhMsgInfoDump(const EPH_MSG_RAW_DATA_ST* frame);

// Each logs its record at debug priority; lists print their first `num`
// entries, never more than the list holds. A null record logs nothing.
BSP_EXPORT void PrintBdsEphemeris(const BdsEphemeris* eph);
BSP_EXPORT void PrintBdsEphemerisList(const BdsEphemerisList* list);
BSP_EXPORT void PrintUtcModel(const UtcModel* utc);
BSP_EXPORT void PrintIonoModel(const IonoModel* iono);
BSP_EXPORT void PrintUserLocation(const UserLocation* loc);
BSP_EXPORT void PrintRsmcBdsEphemeris(const RsmcBdsEphemeris* eph);
BSP_EXPORT void PrintRsmcBdsEphemerisList(const RsmcBdsEphemerisList* list);
BSP_EXPORT void PrintRsmcGpsEphemeris(const RsmcGpsEphemeris* eph);
BSP_EXPORT void PrintRsmcGpsEphemerisList(const RsmcGpsEphemerisList* list);
BSP_EXPORT void PrintEphCN0ListCnf(const EphCN0ListCnf* cnf);
BSP_EXPORT void PrintRsmcSeedTimeInfo(const RsmcSeedTimeInfo* seed);
BSP_EXPORT void PrintSatelliteParam(const SatelliteParam* param);

// The wire layouts, checked field by field.
static_assert(sizeof(EphMsgHeader) == 16 && offsetof(EphMsgHeader, dstId) == 4 &&
                  offsetof(EphMsgHeader, msgId) == 8 && offsetof(EphMsgHeader, msgLen) == 12,
              "EphMsgHeader");
static_assert(sizeof(EPH_MSG_RAW_DATA_ST) == 1024 && offsetof(EPH_MSG_RAW_DATA_ST, body) == 16,
              "EPH_MSG_RAW_DATA_ST");
static_assert(sizeof(BdsEphemeris) == 80 && offsetof(BdsEphemeris, health) == 2 &&
                  offsetof(BdsEphemeris, toe) == 4 && offsetof(BdsEphemeris, sqrtA) == 8 &&
                  offsetof(BdsEphemeris, e) == 12 && offsetof(BdsEphemeris, w) == 16 &&
                  offsetof(BdsEphemeris, deltaN) == 20 && offsetof(BdsEphemeris, m0) == 24 &&
                  offsetof(BdsEphemeris, omega0) == 28 && offsetof(BdsEphemeris, omegaDot) == 32 &&
                  offsetof(BdsEphemeris, i0) == 36 && offsetof(BdsEphemeris, iDot) == 40 &&
                  offsetof(BdsEphemeris, cuc) == 44 && offsetof(BdsEphemeris, cus) == 48 &&
                  offsetof(BdsEphemeris, crc) == 52 && offsetof(BdsEphemeris, crs) == 56 &&
                  offsetof(BdsEphemeris, cic) == 60 && offsetof(BdsEphemeris, cis) == 64 &&
                  offsetof(BdsEphemeris, updateTime) == 72,
              "BdsEphemeris");
static_assert(sizeof(BdsEphemerisList) == 416 && offsetof(BdsEphemerisList, seedTime) == 8 &&
                  offsetof(BdsEphemerisList, list) == 16,
              "BdsEphemerisList");
static_assert(sizeof(UtcModel) == 16 && offsetof(UtcModel, a0) == 4 &&
                  offsetof(UtcModel, tot) == 8 && offsetof(UtcModel, wnt) == 9 &&
                  offsetof(UtcModel, deltaTls) == 10 && offsetof(UtcModel, wnLsf) == 11 &&
                  offsetof(UtcModel, dn) == 12 && offsetof(UtcModel, deltaTlsf) == 13,
              "UtcModel");
static_assert(sizeof(IonoModel) == 8 && offsetof(IonoModel, beta0) == 4 &&
                  offsetof(IonoModel, beta3) == 7,
              "IonoModel");
static_assert(sizeof(UserLocation) == 56 && offsetof(UserLocation, x) == 8 &&
                  offsetof(UserLocation, y) == 16 && offsetof(UserLocation, z) == 24 &&
                  offsetof(UserLocation, vx) == 32 && offsetof(UserLocation, vy) == 40 &&
                  offsetof(UserLocation, vz) == 48,
              "UserLocation");
static_assert(sizeof(RsmcBdsEphemeris) == 120 && offsetof(RsmcBdsEphemeris, health) == 1 &&
                  offsetof(RsmcBdsEphemeris, iod) == 2 && offsetof(RsmcBdsEphemeris, aodc) == 4 &&
                  offsetof(RsmcBdsEphemeris, toc) == 8 && offsetof(RsmcBdsEphemeris, a0) == 12 &&
                  offsetof(RsmcBdsEphemeris, a1) == 16 && offsetof(RsmcBdsEphemeris, a2) == 20 &&
                  offsetof(RsmcBdsEphemeris, tgd) == 22 && offsetof(RsmcBdsEphemeris, aode) == 24 &&
                  offsetof(RsmcBdsEphemeris, urai) == 25 && offsetof(RsmcBdsEphemeris, toe) == 28 &&
                  offsetof(RsmcBdsEphemeris, sqrtA) == 32 && offsetof(RsmcBdsEphemeris, e) == 36 &&
                  offsetof(RsmcBdsEphemeris, w) == 40 && offsetof(RsmcBdsEphemeris, deltaN) == 44 &&
                  offsetof(RsmcBdsEphemeris, m0) == 48 && offsetof(RsmcBdsEphemeris, omega0) == 52 &&
                  offsetof(RsmcBdsEphemeris, omegaDot) == 56 &&
                  offsetof(RsmcBdsEphemeris, i0) == 60 && offsetof(RsmcBdsEphemeris, iDot) == 64 &&
                  offsetof(RsmcBdsEphemeris, cuc) == 68 && offsetof(RsmcBdsEphemeris, cus) == 72 &&
                  offsetof(RsmcBdsEphemeris, crc) == 76 && offsetof(RsmcBdsEphemeris, crs) == 80 &&
                  offsetof(RsmcBdsEphemeris, cic) == 84 && offsetof(RsmcBdsEphemeris, cis) == 88 &&
                  offsetof(RsmcBdsEphemeris, updateTime) == 96 &&
                  offsetof(RsmcBdsEphemeris, bdsSrc) == 104 &&
                  offsetof(RsmcBdsEphemeris, seedTime) == 112,
              "RsmcBdsEphemeris");
static_assert(sizeof(RsmcBdsEphemerisList) == 728 && offsetof(RsmcBdsEphemerisList, list) == 8,
              "RsmcBdsEphemerisList");
static_assert(
    sizeof(RsmcGpsEphemeris) == 88 && offsetof(RsmcGpsEphemeris, weekNumber) == 2 &&
        offsetof(RsmcGpsEphemeris, ura) == 4 && offsetof(RsmcGpsEphemeris, iode) == 6 &&
        offsetof(RsmcGpsEphemeris, m0) == 8 && offsetof(RsmcGpsEphemeris, deltaN) == 12 &&
        offsetof(RsmcGpsEphemeris, ecc) == 16 && offsetof(RsmcGpsEphemeris, sqrtA) == 20 &&
        offsetof(RsmcGpsEphemeris, omega0) == 24 && offsetof(RsmcGpsEphemeris, i0) == 28 &&
        offsetof(RsmcGpsEphemeris, omega) == 32 && offsetof(RsmcGpsEphemeris, omegaDot) == 36 &&
        offsetof(RsmcGpsEphemeris, iDot) == 40 && offsetof(RsmcGpsEphemeris, cuc) == 42 &&
        offsetof(RsmcGpsEphemeris, cus) == 44 && offsetof(RsmcGpsEphemeris, crc) == 46 &&
        offsetof(RsmcGpsEphemeris, crs) == 48 && offsetof(RsmcGpsEphemeris, cic) == 50 &&
        offsetof(RsmcGpsEphemeris, cis) == 52 && offsetof(RsmcGpsEphemeris, groupDelay) == 54 &&
        offsetof(RsmcGpsEphemeris, af0) == 56 && offsetof(RsmcGpsEphemeris, af1) == 60 &&
        offsetof(RsmcGpsEphemeris, af2) == 64 && offsetof(RsmcGpsEphemeris, aodc) == 68 &&
        offsetof(RsmcGpsEphemeris, health) == 70 && offsetof(RsmcGpsEphemeris, toc) == 72 &&
        offsetof(RsmcGpsEphemeris, toe) == 74 && offsetof(RsmcGpsEphemeris, fitIntervalFlag) == 76 &&
        offsetof(RsmcGpsEphemeris, aodo) == 77 && offsetof(RsmcGpsEphemeris, ure) == 78 &&
        offsetof(RsmcGpsEphemeris, gpsSrc) == 79 && offsetof(RsmcGpsEphemeris, seedTime) == 80,
    "RsmcGpsEphemeris");
static_assert(sizeof(RsmcGpsEphemerisList) == 536 && offsetof(RsmcGpsEphemerisList, list) == 8,
              "RsmcGpsEphemerisList");
static_assert(sizeof(EphCN0List) == 52 && offsetof(EphCN0List, svCn0) == 4 &&
                  offsetof(EphCN0List, svid) == 28,
              "EphCN0List");
static_assert(sizeof(EphCN0ListCnf) == 104 && offsetof(EphCN0ListCnf, bdsList) == 52,
              "EphCN0ListCnf");
static_assert(sizeof(RsmcSeedTimeInfo) == 16 && offsetof(RsmcSeedTimeInfo, seedTime7Day) == 8,
              "RsmcSeedTimeInfo");
static_assert(sizeof(ObritChangeEntry) == 24 && offsetof(ObritChangeEntry, startTime) == 8 &&
                  offsetof(ObritChangeEntry, endTime) == 16,
              "ObritChangeEntry");
static_assert(sizeof(SatelliteParam) == 584 && offsetof(SatelliteParam, releaseTime) == 8 &&
                  offsetof(SatelliteParam, obritChangeGeoNum) == 16 &&
                  offsetof(SatelliteParam, obritChangeGeo) == 24 &&
                  offsetof(SatelliteParam, obritChangeMeoNum) == 96 &&
                  offsetof(SatelliteParam, obritChangeMeo) == 104,
              "SatelliteParam");
// How far into the body a dump reads: cmdId, validFlag and the largest
// payload record.
inline constexpr size_t kEphDumpExtent = kEphPayloadOffset + sizeof(RsmcBdsEphemerisList);
static_assert(kEphDumpExtent <= kEphBodyMax, "payload room");

}  // namespace bspserv

#endif  // BSPADAPTEE_BD_EPH_H
