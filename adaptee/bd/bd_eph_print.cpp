// The ephemeris records in the debug log: one printer per record, and the
// frame dump that picks the printer by cmdId.
#include <algorithm>
#include <cstring>

#include "bd_eph.h"
#include "platform/bsp_log.h"

namespace bspserv {
namespace {

using bsp::log::kTagBD;

// Integer promotions would hand the 8- and 16-bit fields over as int; the
// formats say unsigned.
inline unsigned U(unsigned v) {
    return v;
}
inline long long LL(int64_t v) {
    return static_cast<long long>(v);
}
inline long L(int64_t v) {
    return static_cast<long>(v);
}

// How many entries of a list to print: its count, never more than it holds.
inline unsigned Entries(long long num, unsigned max) {
    if (num <= 0) return 0;
    return static_cast<unsigned>(std::min<long long>(num, max));
}

template <typename T, void (*Print)(const T*)>
void PrintFromBytes(const uint8_t* bytes) {
    T record;
    std::memcpy(&record, bytes, sizeof(record));
    Print(&record);
}

struct PayloadRow {
    int32_t cmdId;
    size_t size;
    void (*print)(const uint8_t* bytes);
};

// The payload record of each cmdId.
constexpr PayloadRow kPayloads[] = {
    {EPH_CMD_BDS_EPHEMERIS_LIST, sizeof(BdsEphemerisList),
     PrintFromBytes<BdsEphemerisList, PrintBdsEphemerisList>},
    {EPH_CMD_UTC_MODEL, sizeof(UtcModel), PrintFromBytes<UtcModel, PrintUtcModel>},
    {EPH_CMD_IONO_MODEL, sizeof(IonoModel), PrintFromBytes<IonoModel, PrintIonoModel>},
    {EPH_CMD_USER_LOCATION, sizeof(UserLocation), PrintFromBytes<UserLocation, PrintUserLocation>},
    {EPH_CMD_RSMC_BDS_EPHEMERIS_LIST, sizeof(RsmcBdsEphemerisList),
     PrintFromBytes<RsmcBdsEphemerisList, PrintRsmcBdsEphemerisList>},
    {EPH_CMD_RSMC_GPS_EPHEMERIS_LIST, sizeof(RsmcGpsEphemerisList),
     PrintFromBytes<RsmcGpsEphemerisList, PrintRsmcGpsEphemerisList>},
    {EPH_CMD_CN0_LIST_CNF, sizeof(EphCN0ListCnf), PrintFromBytes<EphCN0ListCnf, PrintEphCN0ListCnf>},
    {EPH_CMD_RSMC_SEED_TIME_INFO, sizeof(RsmcSeedTimeInfo),
     PrintFromBytes<RsmcSeedTimeInfo, PrintRsmcSeedTimeInfo>},
    {EPH_CMD_SATELLITE_PARAM, sizeof(SatelliteParam),
     PrintFromBytes<SatelliteParam, PrintSatelliteParam>},
};

constexpr bool PayloadsFitTheBody() {
    for (const PayloadRow& row : kPayloads) {
        if (kEphPayloadOffset + row.size > kEphBodyMax) return false;
    }
    return true;
}
static_assert(PayloadsFitTheBody(), "every payload record is read inside the frame");

void PrintCn0List(const EphCN0List& list) {
    for (unsigned i = 0; i < Entries(list.num, kEphCn0ListMax); ++i) {
        BSP_LOGD(kTagBD, "list[%u]: svCn0:%d svid:%d", i, list.svCn0[i], list.svid[i]);
    }
}

enum class Orbit { kGeo, kMeo };

void PrintObritEntries(Orbit orbit, const ObritChangeEntry* entries, int32_t num, unsigned max) {
    for (unsigned i = 0; i < Entries(num, max); ++i) {
        const ObritChangeEntry& e = entries[i];
        if (orbit == Orbit::kGeo) {
            BSP_LOGD(kTagBD, "GeoIdx[%u]: svid:%d startTime:%ld endTime:%ld", i, e.svid,
                     L(e.startTime), L(e.endTime));
        } else {
            BSP_LOGD(kTagBD, "MeoIdx[%u]: svid:%d startTime:%ld endTime:%ld", i, e.svid,
                     L(e.startTime), L(e.endTime));
        }
    }
}

}  // namespace

void PrintBdsEphemeris(const BdsEphemeris* e) {
    if (e == nullptr) return;
    BSP_LOGD(kTagBD,
             "svid:%u health:%hu toe:%u sqrtA:%u e:%u w:%d deltaN:%d m0:%d omega0:%d omegaDot:%d "
             "i0:%d iDot:%d cuc:%d cus:%d crc:%d crs:%d cic:%d cis:%d updateTime:%lld",
             U(e->svid), e->health, e->toe, e->sqrtA, e->e, e->w, e->deltaN, e->m0, e->omega0,
             e->omegaDot, e->i0, e->iDot, e->cuc, e->cus, e->crc, e->crs, e->cic, e->cis,
             LL(e->updateTime));
}

void PrintBdsEphemerisList(const BdsEphemerisList* list) {
    if (list == nullptr) return;
    BSP_LOGD(kTagBD, "num:%u seedTime: %lld", U(list->num), LL(list->seedTime));
    for (unsigned i = 0; i < Entries(list->num, kBdsEphemerisListMax); ++i) {
        BSP_LOGD(kTagBD, "list[%u]:", i);
        PrintBdsEphemeris(&list->list[i]);
    }
}

void PrintUtcModel(const UtcModel* u) {
    if (u == nullptr) return;
    BSP_LOGD(kTagBD, "a1:%d a0:%d tot:%u wnt:%u deltaTls:%d wnLsf:%u dn:%d deltaTlsf:%d", u->a1,
             u->a0, U(u->tot), U(u->wnt), u->deltaTls, U(u->wnLsf), u->dn, u->deltaTlsf);
}

void PrintIonoModel(const IonoModel* m) {
    if (m == nullptr) return;
    BSP_LOGD(kTagBD, "alfa0:%d alfa1:%d alfa2:%d alfa3:%d beta0:%d beta1:%d beta2:%d beta3:%d",
             m->alfa0, m->alfa1, m->alfa2, m->alfa3, m->beta0, m->beta1, m->beta2, m->beta3);
}

void PrintUserLocation(const UserLocation* l) {
    if (l == nullptr) return;
    BSP_LOGD(kTagBD, "utcTime:%lld x:%f y:%f z:%f vx:%f vy:%f vz:%f", LL(l->utcTime), l->x, l->y,
             l->z, l->vx, l->vy, l->vz);
}

void PrintRsmcBdsEphemeris(const RsmcBdsEphemeris* e) {
    if (e == nullptr) return;
    BSP_LOGD(kTagBD,
             "svid:%u health:%u iod:%hu aodc:%u toc:%u a0:%d a1:%d a2:%d tgd:%d aode:%u urai:%u "
             "toe:%u sqrtA:%u e:%u w:%d deltaN:%d m0:%d omega0:%d omegaDot:%d i0:%d iDot:%d cuc:%d "
             "cus:%d crc:%d crs:%d cic:%d cis:%d updateTime:%lld bdsSrc:%u seedTime:%lld",
             U(e->svid), U(e->health), e->iod, U(e->aodc), e->toc, e->a0, e->a1, e->a2, e->tgd,
             U(e->aode), U(e->urai), e->toe, e->sqrtA, e->e, e->w, e->deltaN, e->m0, e->omega0,
             e->omegaDot, e->i0, e->iDot, e->cuc, e->cus, e->crc, e->crs, e->cic, e->cis,
             LL(e->updateTime), U(e->bdsSrc), LL(e->seedTime));
}

void PrintRsmcBdsEphemerisList(const RsmcBdsEphemerisList* list) {
    if (list == nullptr) return;
    BSP_LOGD(kTagBD, "num:%u", U(list->num));
    for (unsigned i = 0; i < Entries(list->num, kRsmcEphemerisListMax); ++i) {
        BSP_LOGD(kTagBD, "list[%u]:", i);
        PrintRsmcBdsEphemeris(&list->list[i]);
    }
}

void PrintRsmcGpsEphemeris(const RsmcGpsEphemeris* e) {
    if (e == nullptr) return;
    BSP_LOGD(kTagBD,
             "svid:%u weekNumber:%hu ura:%u iode:%hu m0:%d deltaN:%d ecc:%u sqrtA:%u omega0:%d "
             "i0:%d omega:%d omegaDot:%d iDot:%d cuc:%d cus:%d crc:%d crs:%d cic:%d cis:%d "
             "groupDelay:%d af0:%d af1:%d af2:%d aodc:%u health:%u toc:%u toe:%u "
             "fitIntervalFlag:%d aodo:%u ure:%ugpsSrc:%u seedTime:%lld",
             U(e->svid), e->weekNumber, U(e->ura), e->iode, e->m0, e->deltaN, e->ecc, e->sqrtA,
             e->omega0, e->i0, e->omega, e->omegaDot, e->iDot, e->cuc, e->cus, e->crc, e->crs,
             e->cic, e->cis, e->groupDelay, e->af0, e->af1, e->af2, U(e->aodc), U(e->health),
             U(e->toc), U(e->toe), e->fitIntervalFlag, U(e->aodo), U(e->ure), U(e->gpsSrc),
             LL(e->seedTime));
}

void PrintRsmcGpsEphemerisList(const RsmcGpsEphemerisList* list) {
    if (list == nullptr) return;
    BSP_LOGD(kTagBD, "num:%u", U(list->num));
    for (unsigned i = 0; i < Entries(list->num, kRsmcEphemerisListMax); ++i) {
        BSP_LOGD(kTagBD, "list[%u]:", i);
        PrintRsmcGpsEphemeris(&list->list[i]);
    }
}

void PrintEphCN0ListCnf(const EphCN0ListCnf* cnf) {
    if (cnf == nullptr) return;
    BSP_LOGD(kTagBD, "gpsList: num:%u", U(cnf->gpsList.num));
    PrintCn0List(cnf->gpsList);
    BSP_LOGD(kTagBD, "bdsList: num:%u\n", U(cnf->bdsList.num));
    PrintCn0List(cnf->bdsList);
}

void PrintRsmcSeedTimeInfo(const RsmcSeedTimeInfo* s) {
    if (s == nullptr) return;
    BSP_LOGD(kTagBD, "seedTime28Day:%lld seedTime7Day:%lld", LL(s->seedTime28Day),
             LL(s->seedTime7Day));
}

void PrintSatelliteParam(const SatelliteParam* p) {
    if (p == nullptr) return;
    BSP_LOGD(kTagBD, "releaseTime:%ld obritChangeGeoNum:%d obritChangeMeoNum:%d", L(p->releaseTime),
             p->obritChangeGeoNum, p->obritChangeMeoNum);
    PrintObritEntries(Orbit::kGeo, p->obritChangeGeo, p->obritChangeGeoNum, kObritChangeGeoMax);
    PrintObritEntries(Orbit::kMeo, p->obritChangeMeo, p->obritChangeMeoNum, kObritChangeMeoMax);
}

void EPhMsgInfoDump(const EPH_MSG_RAW_DATA_ST* frame) {
    if (frame == nullptr) return;
    EphMsgHeader h;
    std::memcpy(&h, &frame->header, sizeof(h));
    BSP_LOGD(kTagBD, "EPhMsgInfoDump: srcId:0x%x dstId:0x%x msgId:0x%x msgLen:%u", h.srcId, h.dstId,
             h.msgId, h.msgLen);
    int32_t words[2];
    std::memcpy(words, frame->body, sizeof(words));
    const int32_t cmdId = words[0];
    BSP_LOGD(kTagBD, "cmdId:%d validFlag:%d", cmdId, words[1]);
    for (const PayloadRow& row : kPayloads) {
        if (row.cmdId == cmdId) {
            row.print(frame->body + kEphPayloadOffset);
            return;
        }
    }
    BSP_LOGD(kTagBD, "Unknown cmdId:%d", cmdId);
}

}  // namespace bspserv
