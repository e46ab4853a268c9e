// The ephemeris printers and the frame dump, over records built in memory.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bd_eph.h"
#include "log_capture.h"
#include "platform/bsp_log.h"

namespace {

using bsptest::LogCapture;
using namespace bspserv;

constexpr char kTag[] = "CHIP-SERV-SAT-BDAPT";

// Every BD line, in order; all of them must be debug lines.
std::vector<std::string> BdLines() {
    std::vector<std::string> out;
    for (const auto& l : LogCapture::Lines()) {
        if (l.tag != kTag) continue;
        // A wrong priority marks the test as failed but keeps the line, so the comparison of texts
        // still runs.
        EXPECT_EQ(l.prio, ANDROID_LOG_DEBUG) << l.text;
        out.push_back(l.text);
    }
    return out;
}

// Clearing the log first makes the result the lines of this one call, whatever was logged before.
std::vector<std::string> Printed(const std::function<void()>& print) {
    LogCapture::Clear();
    print();
    return BdLines();
}

// Several fields sit at the limits of their types, so a wrong width or sign in the format shows:
// toe printed as signed would read -1. The small values differ from each other, so swapped fields
// show too.
BdsEphemeris SampleBds(uint8_t svid) {
    BdsEphemeris e{};
    e.svid = svid;
    e.health = 65535;
    e.toe = 4294967295u;
    e.sqrtA = 5153;
    e.e = 7;
    e.w = -1;
    e.deltaN = -32768;
    e.m0 = 100;
    e.omega0 = -200;
    e.omegaDot = 300;
    e.i0 = -400;
    e.iDot = 32767;
    e.cuc = 11;
    e.cus = 12;
    e.crc = 13;
    e.crs = 14;
    e.cic = 15;
    e.cis = -16;
    // Needs more than 32 bits; a narrower format would cut it.
    e.updateTime = -9000000000LL;
    return e;
}

// Holds for svid 1 only, the value with which the tests call SampleBds.
const char kBdsLine1[] =
    "svid:1 health:65535 toe:4294967295 sqrtA:5153 e:7 w:-1 deltaN:-32768 m0:100 omega0:-200 "
    "omegaDot:300 i0:-400 iDot:32767 cuc:11 cus:12 crc:13 crs:14 cic:15 cis:-16 "
    "updateTime:-9000000000";

// The values mostly count upwards in the order of printing, with signs mixed in, so a field that
// is skipped or printed in another's place changes the line.
RsmcBdsEphemeris SampleRsmcBds() {
    RsmcBdsEphemeris e{};
    e.svid = 255;
    e.health = 1;
    e.iod = 65535;
    e.aodc = 2;
    e.toc = 3;
    e.a0 = -4;
    e.a1 = 5;
    e.a2 = -6;
    e.tgd = 7;
    e.aode = 8;
    e.urai = 9;
    e.toe = 10;
    e.sqrtA = 11;
    e.e = 12;
    e.w = -13;
    e.deltaN = 14;
    e.m0 = -15;
    e.omega0 = 16;
    e.omegaDot = -17;
    e.i0 = 18;
    e.iDot = -19;
    e.cuc = 20;
    e.cus = 21;
    e.crc = 22;
    e.crs = 23;
    e.cic = 24;
    e.cis = 25;
    e.updateTime = 26;
    e.bdsSrc = 27;
    e.seedTime = 1700000000123LL;
    return e;
}

const char kRsmcBdsLine[] =
    "svid:255 health:1 iod:65535 aodc:2 toc:3 a0:-4 a1:5 a2:-6 tgd:7 aode:8 urai:9 toe:10 "
    "sqrtA:11 e:12 w:-13 deltaN:14 m0:-15 omega0:16 omegaDot:-17 i0:18 iDot:-19 cuc:20 cus:21 "
    "crc:22 crs:23 cic:24 cis:25 updateTime:26 bdsSrc:27 seedTime:1700000000123";

// Built like the sample above, with the limits -128 for groupDelay and 65535 for aodc, and a
// negative seedTime to check its sign.
RsmcGpsEphemeris SampleGps() {
    RsmcGpsEphemeris e{};
    e.svid = 32;
    e.weekNumber = 2300;
    e.ura = 3;
    e.iode = 44;
    e.m0 = -5;
    e.deltaN = -6;
    e.ecc = 7;
    e.sqrtA = 8;
    e.omega0 = -9;
    e.i0 = 10;
    e.omega = -11;
    e.omegaDot = 12;
    e.iDot = -13;
    e.cuc = 14;
    e.cus = -15;
    e.crc = 16;
    e.crs = -17;
    e.cic = 18;
    e.cis = -19;
    e.groupDelay = -128;
    e.af0 = 21;
    e.af1 = -22;
    e.af2 = 23;
    e.aodc = 65535;
    e.health = 25;
    e.toc = 26;
    e.toe = 27;
    e.fitIntervalFlag = -1;
    e.aodo = 29;
    e.ure = 30;
    e.gpsSrc = 31;
    e.seedTime = -32;
    return e;
}

// "ure:%ugpsSrc:%u" has no blank between the two fields.
const char kGpsLine[] =
    "svid:32 weekNumber:2300 ura:3 iode:44 m0:-5 deltaN:-6 ecc:7 sqrtA:8 omega0:-9 i0:10 "
    "omega:-11 omegaDot:12 iDot:-13 cuc:14 cus:-15 crc:16 crs:-17 cic:18 cis:-19 "
    "groupDelay:-128 af0:21 af1:-22 af2:23 aodc:65535 health:25 toc:26 toe:27 "
    "fitIntervalFlag:-1 aodo:29 ure:30gpsSrc:31 seedTime:-32";

TEST(BdEphPrint, SingleRecordLines) {
    // The callables refer to the records declared below, which live until the end of the test, so
    // the table can be run after it is built.
    struct Case {
        const char* legend;
        std::function<void()> print;
        std::vector<std::string> lines;
    };
    // The 8-bit fields take -128, 127 and 255: they must print as numbers with the right sign, not
    // as characters.
    UtcModel utc{-1, 2, 255, 4, -128, 6, -7, 127};
    IonoModel iono{-1, 2, -3, 4, -5, 6, -7, 127};
    // Coordinates print with six decimals and no exponent, so 1e6 becomes 1000000.000000.
    UserLocation loc{1234567890123LL, 1.5, -2.25, 3.0, 0.125, -0.5, 1e6};
    // 9007199254740993 is 2^53 + 1, which a double cannot hold; a detour through floating point
    // would print a last digit of 2.
    RsmcSeedTimeInfo seed{-1, 9007199254740993LL};
    const BdsEphemeris bds = SampleBds(1);
    const RsmcBdsEphemeris rbds = SampleRsmcBds();
    const RsmcGpsEphemeris gps = SampleGps();
    const Case cases[] = {
        {"bds ephemeris", [&] { PrintBdsEphemeris(&bds); }, {kBdsLine1}},
        {"utc",
         [&] { PrintUtcModel(&utc); },
         {"a1:-1 a0:2 tot:255 wnt:4 deltaTls:-128 wnLsf:6 dn:-7 deltaTlsf:127"}},
        {"iono",
         [&] { PrintIonoModel(&iono); },
         {"alfa0:-1 alfa1:2 alfa2:-3 alfa3:4 beta0:-5 beta1:6 beta2:-7 beta3:127"}},
        {"location",
         [&] { PrintUserLocation(&loc); },
         {"utcTime:1234567890123 x:1.500000 y:-2.250000 z:3.000000 vx:0.125000 vy:-0.500000 "
          "vz:1000000.000000"}},
        {"rsmc bds ephemeris", [&] { PrintRsmcBdsEphemeris(&rbds); }, {kRsmcBdsLine}},
        {"rsmc gps ephemeris", [&] { PrintRsmcGpsEphemeris(&gps); }, {kGpsLine}},
        {"seed time",
         [&] { PrintRsmcSeedTimeInfo(&seed); },
         {"seedTime28Day:-1 seedTime7Day:9007199254740993"}},
        {"null record", [] { PrintUtcModel(nullptr); }, {}},
    };
    // The null record expects an empty list: the printer must return without logging anything.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.legend);
        EXPECT_EQ(Printed(c.print), c.lines);
    }
}

// Lists print their first num entries and never read past the array.
TEST(BdEphPrint, ListEntryLimits) {
    BdsEphemerisList bdsList{};
    // Each element is filled, so an entry printed from outside the array would not match the
    // expected text.
    for (unsigned i = 0; i < kBdsEphemerisListMax; ++i) bdsList.list[i] = SampleBds(1);
    bdsList.seedTime = 77;
    RsmcBdsEphemerisList rbdsList{};
    for (auto& e : rbdsList.list) e = SampleRsmcBds();
    RsmcGpsEphemerisList gpsList{};
    for (auto& e : gpsList.list) e = SampleGps();

    struct Case {
        const char* legend;
        uint8_t num;
        size_t entries;
    };
    const Case cases[] = {
        {"none", 0, 0}, {"one", 1, 1}, {"full", 5, 5}, {"above", 9, 5}, {"most", 255, 5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.legend);
        bdsList.num = c.num;
        const auto lines = Printed([&] { PrintBdsEphemerisList(&bdsList); });
        // One head line, then an index line and a record line for each entry: 5 entries make 11
        // lines, and so does a num of 9 or 255.
        ASSERT_EQ(lines.size(), 1 + 2 * c.entries);
        // The head shows num as stored, not the limited count, so "num:255" stands above five
        // entries.
        EXPECT_EQ(lines[0], "num:" + std::to_string(c.num) + " seedTime: 77");
        for (size_t i = 0; i < c.entries; ++i) {
            EXPECT_EQ(lines[1 + 2 * i], "list[" + std::to_string(i) + "]:");
            EXPECT_EQ(lines[2 + 2 * i], kBdsLine1);
        }
    }

    // These two lists hold six entries: 6 is the last count printed in full, while 7 and 200 are
    // cut to six.
    const uint8_t rsmcNums[] = {0, 6, 7, 200};
    for (uint8_t num : rsmcNums) {
        SCOPED_TRACE(num);
        const size_t entries = num < 6 ? num : 6;
        rbdsList.num = num;
        auto lines = Printed([&] { PrintRsmcBdsEphemerisList(&rbdsList); });
        ASSERT_EQ(lines.size(), 1 + 2 * entries);
        EXPECT_EQ(lines[0], "num:" + std::to_string(num));
        // Without entries 2 * entries - 1 would wrap around to a huge index. With six entries the
        // last index line is lines[11] and its record lines[12].
        if (entries > 0) {
            EXPECT_EQ(lines[2 * entries - 1], "list[" + std::to_string(entries - 1) + "]:");
            EXPECT_EQ(lines[2 * entries], kRsmcBdsLine);
        }
        gpsList.num = num;
        lines = Printed([&] { PrintRsmcGpsEphemerisList(&gpsList); });
        ASSERT_EQ(lines.size(), 1 + 2 * entries);
        EXPECT_EQ(lines[0], "num:" + std::to_string(num));
        if (entries > 0) {
            EXPECT_EQ(lines.back(), kGpsLine);
        }
    }
}

TEST(BdEphPrint, Cn0Lists) {
    // Both counts start at zero, so the first check sees the two head lines alone although the
    // arrays are filled.
    EphCN0ListCnf cnf{};
    for (int i = 0; i < 6; ++i) {
        cnf.gpsList.svCn0[i] = 40 + i;
        cnf.gpsList.svid[i] = 1 + i;
        // Negative values check that the field is printed as signed.
        cnf.bdsList.svCn0[i] = -(30 + i);
        cnf.bdsList.svid[i] = 20 + i;
    }
    // The head of the second list ends in a line break that is part of the logged text, so the
    // expected string needs it.
    EXPECT_EQ(Printed([&] { PrintEphCN0ListCnf(&cnf); }),
              (std::vector<std::string>{"gpsList: num:0", "bdsList: num:0\n"}));
    cnf.gpsList.num = 2;
    // A count of 8 is shown in the head, but only the six entries of the array follow; the first
    // list stops at its count of 2.
    cnf.bdsList.num = 8;
    const auto lines = Printed([&] { PrintEphCN0ListCnf(&cnf); });
    const std::vector<std::string> expected = {
        "gpsList: num:2",
        "list[0]: svCn0:40 svid:1",
        "list[1]: svCn0:41 svid:2",
        "bdsList: num:8\n",
        "list[0]: svCn0:-30 svid:20",
        "list[1]: svCn0:-31 svid:21",
        "list[2]: svCn0:-32 svid:22",
        "list[3]: svCn0:-33 svid:23",
        "list[4]: svCn0:-34 svid:24",
        "list[5]: svCn0:-35 svid:25",
    };
    EXPECT_EQ(lines, expected);
}

TEST(BdEphPrint, SatelliteParamLimits) {
    SatelliteParam p{};
    p.releaseTime = 1700000000000LL;
    for (unsigned i = 0; i < kObritChangeGeoMax; ++i) {
        // The start and end times differ by the index, so a line taken from the wrong entry shows.
        p.obritChangeGeo[i] = {static_cast<int32_t>(60 + i), 1000 + i, 2000 + i};
    }
    for (unsigned i = 0; i < kObritChangeMeoMax; ++i) {
        // Negative start times and an end time above 32 bits check both sign and width of the
        // format.
        p.obritChangeMeo[i] = {static_cast<int32_t>(i), -static_cast<int64_t>(i), 5000000000LL};
    }
    struct Case {
        const char* legend;
        int32_t geo;
        int32_t meo;
        size_t geoLines;
        size_t meoLines;
    };
    // Each count is limited on its own, GEO to 3 and MEO to 20, and a negative count prints no
    // entries. The largest int32 checks that the limit holds without overflow.
    const Case cases[] = {
        {"none", 0, 0, 0, 0},
        {"negative counts", -1, -5, 0, 0},
        {"geo above its 3", 4, 1, 3, 1},
        {"meo 25 prints 20", 2, 25, 2, 20},
        {"huge", 2147483647, 2147483647, 3, 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.legend);
        p.obritChangeGeoNum = c.geo;
        p.obritChangeMeoNum = c.meo;
        const auto lines = Printed([&] { PrintSatelliteParam(&p); });
        // The head is followed by the GEO lines and then the MEO lines: counts of 4 and 1 give 1 +
        // 3 + 1 = 5 lines.
        ASSERT_EQ(lines.size(), 1 + c.geoLines + c.meoLines);
        EXPECT_EQ(lines[0], "releaseTime:1700000000000 obritChangeGeoNum:" + std::to_string(c.geo) +
                                " obritChangeMeoNum:" + std::to_string(c.meo));
        if (c.geoLines > 0) {
            EXPECT_EQ(lines[1], "GeoIdx[0]: svid:60 startTime:1000 endTime:2000");
        }
        if (c.geoLines == 3) {
            EXPECT_EQ(lines[3], "GeoIdx[2]: svid:62 startTime:1002 endTime:2002");
        }
        // With 20 MEO entries the last line must be index 19, the end of the array, also when the
        // count asks for 25.
        if (c.meoLines == 20) {
            EXPECT_EQ(lines.back(), "MeoIdx[19]: svid:19 startTime:-19 endTime:5000000000");
        }
    }
}

// A frame as the adapter builds it: header, cmdId, validFlag, payload.
EPH_MSG_RAW_DATA_ST Frame(uint32_t msgId, int32_t cmdId, int32_t validFlag, const void* payload,
                          size_t size) {
    // The length in the header covers cmdId and validFlag as well as the payload: 16 bytes of
    // payload give the msgLen of 24 expected below. The rest of the body stays zero.
    EPH_MSG_RAW_DATA_ST f{};
    f.header = {kEphSrcId, kEphDstId, msgId, static_cast<uint32_t>(8 + size)};
    // Copied byte by byte, since the body is a byte buffer and need not be aligned for the types
    // put into it.
    std::memcpy(f.body, &cmdId, 4);
    std::memcpy(f.body + 4, &validFlag, 4);
    // A frame without payload passes a null pointer, which memcpy does not allow even for a size
    // of zero.
    if (size > 0) std::memcpy(f.body + kEphPayloadOffset, payload, size);
    return f;
}

// The first two lines, header and command, appear for every frame. The third comes from the
// printer chosen by cmdId, or names the id when no printer is known.
TEST(BdEphPrint, DumpPicksThePrinterByCmdId) {
    const UtcModel utc{-1, 2, 255, 4, -128, 6, -7, 127};
    const RsmcSeedTimeInfo seed{5, 6};
    struct Case {
        const char* legend;
        EPH_MSG_RAW_DATA_ST frame;
        std::vector<std::string> lines;
    };
    EPH_MSG_RAW_DATA_ST empty{};
    // Although msgLen is 0, the dump still reads the zeroed body: cmdId 0 selects the list
    // printer, which finds no entries.
    empty.header = {kEphSrcId, kEphDstId, 0x501, 0};
    const Case cases[] = {
        {"utc",
         Frame(0x1234, 1, 1, &utc, sizeof(utc)),
         {"EPhMsgInfoDump: srcId:0x11110004 dstId:0x11110030 msgId:0x1234 msgLen:24",
          "cmdId:1 validFlag:1",
          "a1:-1 a0:2 tot:255 wnt:4 deltaTls:-128 wnLsf:6 dn:-7 deltaTlsf:127"}},
        {"seed time",
         Frame(0xFFFFFFFF, 20, -3, &seed, sizeof(seed)),
         {"EPhMsgInfoDump: srcId:0x11110004 dstId:0x11110030 msgId:0xffffffff msgLen:24",
          "cmdId:20 validFlag:-3", "seedTime28Day:5 seedTime7Day:6"}},
        {"header alone: an empty list",
         empty,
         {"EPhMsgInfoDump: srcId:0x11110004 dstId:0x11110030 msgId:0x501 msgLen:0",
          "cmdId:0 validFlag:0", "num:0 seedTime: 0"}},
        {"unknown",
         Frame(7, 17, 0, nullptr, 0),
         {"EPhMsgInfoDump: srcId:0x11110004 dstId:0x11110030 msgId:0x7 msgLen:8",
          "cmdId:17 validFlag:0", "Unknown cmdId:17"}},
        {"negative",
         Frame(7, -1, 0, nullptr, 0),
         {"EPhMsgInfoDump: srcId:0x11110004 dstId:0x11110030 msgId:0x7 msgLen:8",
          "cmdId:-1 validFlag:0", "Unknown cmdId:-1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.legend);
        EXPECT_EQ(Printed([&] { EPhMsgInfoDump(&c.frame); }), c.lines);
    }
}

// Every cmdId of the table reaches its own record's printer, reading the
// payload 8 bytes into the body.
TEST(BdEphPrint, DumpReachesEveryRecord) {
    struct Case {
        int32_t cmdId;
        // Null for the location record alone: its doubles made of 0x01 bytes have no handy text,
        // so only the start of that line is compared.
        const char* firstPayloadLine;
    };
    // A body of 0x01 bytes after cmdId and validFlag.
    const Case cases[] = {
        {0, "num:1 seedTime: 72340172838076673"},
        {1, "a1:16843009 a0:16843009 tot:1 wnt:1 deltaTls:1 wnLsf:1 dn:1 deltaTlsf:1"},
        {2, "alfa0:1 alfa1:1 alfa2:1 alfa3:1 beta0:1 beta1:1 beta2:1 beta3:1"},
        {3, nullptr},
        {16, "num:1"},
        {18, "num:1"},
        {19, "gpsList: num:1"},
        {20, "seedTime28Day:72340172838076673 seedTime7Day:72340172838076673"},
        {22, "releaseTime:72340172838076673 obritChangeGeoNum:16843009 obritChangeMeoNum:16843009"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cmdId);
        EPH_MSG_RAW_DATA_ST f{};
        // With each byte set to 1, a field's value tells its width: 1 for one byte, 16843009
        // (0x01010101) for four and 72340172838076673 for eight.
        std::memset(f.body, 1, sizeof(f.body));
        // Must come after the fill, which would overwrite it. Only the first four bytes change, so
        // validFlag keeps 16843009.
        std::memcpy(f.body, &c.cmdId, 4);
        const auto lines = Printed([&] { EPhMsgInfoDump(&f); });
        // A lower bound, because a list with one entry prints further lines after its head. It
        // also guards the access to lines[2] below.
        ASSERT_GE(lines.size(), 3u);
        EXPECT_EQ(lines[1], "cmdId:" + std::to_string(c.cmdId) + " validFlag:16843009");
        if (c.firstPayloadLine != nullptr) {
            EXPECT_EQ(lines[2], c.firstPayloadLine);
        } else {
            // rfind at position 0 tests whether the line starts with the text.
            EXPECT_EQ(lines[2].rfind("utcTime:72340172838076673 x:", 0), 0u) << lines[2];
        }
    }
}

// Where the tag's debug lines are not logged the dump is skipped whole; the
// tag's rule alone decides.
TEST(BdEphPrint, DumpOnlyWhereDebugLinesOfItsTagAreLogged) {
    const UtcModel utc{-1, 2, 255, 4, -128, 6, -7, 127};
    const EPH_MSG_RAW_DATA_ST frame = Frame(0x1234, 1, 1, &utc, sizeof(utc));
    struct Case {
        const char* tags;
        // Either nothing or the full dump of this frame: header line, command line and the UTC
        // record.
        size_t lines;
    };
    const Case cases[] = {
        {nullptr, 0},                      // default: info
        {"*:e", 0},                        //
        {"CHIP-SERV-SAT-BDAPT:d *:e", 3},  // the tag's own rule
        {"*:d CHIP-SERV-SAT-BDAPT:i", 0},  //
        {"CHIP-SERV-SAT-APT:v", 0},        // another tag's rule
        {"*:v", 3},                        //
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tags == nullptr ? "(none)" : c.tags);
        // The rules hold for the whole process and not just for this call, so each row replaces
        // those of the row before.
        bsp::log::SetLogTags(c.tags);
        EXPECT_EQ(Printed([&] { EPhMsgInfoDump(&frame); }).size(), c.lines);
    }
    // Puts back a rule that lets debug lines through; under the default of info the printers'
    // lines would be lost to tests that run later.
    bsp::log::SetLogTags("*:v");
}

}  // namespace
