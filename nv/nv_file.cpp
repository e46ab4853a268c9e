// The exported NV file functions: the current 12-byte record and the older
// 6-byte form, which is stored in the same file format.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "bsp_nv.h"
#include "common/text.h"
#include "nv/nv_report.h"
#include "nv/nv_storage.h"
#include "platform/bsp_log.h"

namespace {

using bsp::log::kTagNv;
using bsp::nv::FileResult;
using bsp::nv::FileStatus;

// The parity covers vaild through voc.
constexpr int32_t kParityBytes = static_cast<int32_t>(offsetof(OryxRsmcNvme, parity));
// The voc the older form stores, which it does not carry itself.
constexpr int16_t kOlderFormVoc = 10000;
// What the older reader hands back when the file cannot be read.
constexpr RsmcNvme kOlderFormDefault = {1, 0, 0, 1, 0};

// Works on a byte copy of the struct and stops just before the parity field, so the stored parity
// never feeds into its own calculation. That lets StoreRecord call it before the field is set and
// OryxNVParityCheck call it afterwards with the same outcome.
uint8_t RecordParity(const OryxRsmcNvme& record) {
    uint8_t bytes[sizeof(OryxRsmcNvme)];
    std::memcpy(bytes, &record, sizeof(bytes));
    return ParityGenerate(bytes, kParityBytes);
}

// "<who>: open file fail" as the callers have always logged it; what stood
// at the path, or the later steps with the reason.
void LogFileFailure(const char* who, const FileResult& result, const char* tail) {
    // The first three cases leave out the errno text because the status, or the kind of object
    // found at the path, already says what went wrong. The later steps share one status per step,
    // so there only the errno tells the causes apart.
    switch (result.status) {
        case FileStatus::kOpenFailed:
            BSP_LOGE(kTagNv, "%s: open file fail%s", who, tail);
            return;
        case FileStatus::kNotRegular:
            BSP_LOGE(kTagNv, "%s: %s (%s)%s", who, bsp::nv::FileStatusText(result.status),
                     result.notRegular != nullptr ? result.notRegular : "?", tail);
            return;
        case FileStatus::kSymlink:
            BSP_LOGE(kTagNv, "%s: %s%s", who, bsp::nv::FileStatusText(result.status), tail);
            return;
        default:
            BSP_LOGE(kTagNv, "%s: %s (%s)%s", who, bsp::nv::FileStatusText(result.status),
                     bsp::text::ErrnoString(result.err).c_str(), tail);
            return;
    }
}

// Sets the parity and stores the record: 0, or -1 with the failure logged.
int32_t StoreRecord(const char* who, OryxRsmcNvme* record) {
    // The parity goes into the caller's own record before the file is touched, so it stays changed
    // even when the write then fails. It must come before the copy below, which is what reaches
    // the file.
    record->parity = RecordParity(*record);
    uint8_t bytes[sizeof(OryxRsmcNvme)];
    std::memcpy(bytes, record, sizeof(bytes));
    const FileResult result = bsp::nv::ReplaceRecordFile(bytes, sizeof(bytes));
    if (result.status != FileStatus::kOk) {
        LogFileFailure(who, result, "");
        return -1;
    }
    // An in-place rewrite still counts as success and returns 0; the log entry is the only trace
    // of it.
    if (result.inPlace) {
        BSP_LOGE(kTagNv,
                 "%s: the folder refuses a temporary file (%s), the record was written in place, "
                 "synced and read back; this write was not atomic",
                 who, bsp::text::ErrnoString(result.tempErr).c_str());
    }
    return 0;
}

// True means the pointer is null and the caller must return before using it; the log line names
// the entry point.
bool RecordMissing(const char* who, const void* record) {
    if (record == nullptr) {
        BSP_LOGE(kTagNv, "%s: no record", who);
        return true;
    }
    return false;
}

}  // namespace

// Returns 0 when stored, -1 for a null record or a failed write, and -2 when a checked field is
// out of range. A bad record is refused, not repaired, and the file keeps its former content. The
// item arguments are ignored.
int32_t OryxWriteNvFile(int32_t /*itemNum*/, const char* /*itemName*/, int32_t /*itemLen*/,
                        OryxRsmcNvme* nvme) {
    if (RecordMissing("OryxWriteNvFile", nvme)) {
        return -1;
    }
    if (!IsVaildOryxRsmcNvme(nvme)) {
        BSP_LOGE(kTagNv, "isVaildOryxRsmcNvme is not vaild, do not save NV file!");
        return -2;
    }
    return StoreRecord("OryxWriteNvFile", nvme);
}

// On -1 the caller's record is untouched. An invalid record is repaired and reported but still
// returns 0, so the return value alone does not show that fields were changed. The stored parity
// is not compared here; OryxNVParityCheck does that.
int32_t OryxReadNvFile(int32_t /*itemNum*/, const char* /*itemName*/, int32_t /*itemLen*/,
                       OryxRsmcNvme* nvme) {
    if (RecordMissing("OryxReadNvFile", nvme)) {
        return -1;
    }
    // Left uninitialised because only result.length bytes are copied out of it.
    uint8_t bytes[sizeof(OryxRsmcNvme)];
    const FileResult result = bsp::nv::ReadRecordFile(bytes, sizeof(bytes));
    if (result.status != FileStatus::kOk) {
        LogFileFailure("OryxReadNvFile", result, "");
        BdSendNvAbnormalToFtr(bsp::nv::kNvFileUnreadable);
        return -1;
    }
    // A short file fills only its own length; the caller's bytes stay behind it.
    std::memcpy(nvme, bytes, result.length);
    // The check runs on the merged record, so after a short file it also judges and repairs bytes
    // that came from the caller. With a 3-byte file, the fourth checked byte is the caller's own.
    if (!VaildOryxRsmcNvme(nvme)) {
        BSP_LOGE(kTagNv, "vaildOryxRsmcNvme read error! return default NV value!");
        BdSendNvAbnormalToFtr(bsp::nv::kNvRecordInvalid);
    }
    return 0;
}

// The record starts zeroed so that a short file leaves defined bytes. The parity is taken after
// the read's repair: a stored vaild of 3 comes back as 1, the computed parity shifts by 2, and a
// parity that matched the file's bytes no longer does.
bool OryxNVParityCheck() {
    OryxRsmcNvme record{};
    if (OryxReadNvFile(0, nullptr, 0, &record) != 0) {
        BSP_LOGE(kTagNv, "OryxNVParityCheck, OryxReadNvFile ERROR");
        return false;
    }
    return RecordParity(record) == record.parity;
}

// Only opera 0 writes; every other value reads. The result of the chosen function is passed on
// unchanged, including the write's -2.
int32_t OryxOperaNV(int32_t opera, int32_t itemNum, const char* itemName, int32_t itemLen,
                    OryxRsmcNvme* nvme) {
    BSP_LOGI(kTagNv, "OryxOperaNV: opera %d!", opera);
    const int32_t result = opera == 0 ? OryxWriteNvFile(itemNum, itemName, itemLen, nvme)
                                      : OryxReadNvFile(itemNum, itemName, itemLen, nvme);
    // A null record has already produced -1 above; this test only keeps the log from dereferencing
    // it. After a successful read the logged values are the repaired ones.
    if (nvme != nullptr) {
        BSP_LOGE(
            kTagNv,
            "OryxOperaNV, vaild = %d, upc1 = %d, upc = %d, foVaild = %d, initFo = %d, voc = %d",
            nvme->vaild, nvme->upc1, nvme->upc, nvme->foVaild, nvme->initFo, nvme->voc);
    }
    return result;
}

// Widens the older form into a local 12-byte record, so the parity is set there and the caller's
// struct is never modified. Unlike OryxWriteNvFile, an invalid field gives -1, the same as a
// failed write.
int32_t Writefile(int32_t /*itemNum*/, const char* /*itemName*/, int32_t /*itemLen*/,
                  RsmcNvme* nvme) {
    if (RecordMissing("Writefile", nvme)) {
        return -1;
    }
    // All 12 bytes are written to the file, so the fields the older form lacks need a defined
    // start value.
    OryxRsmcNvme record{};
    record.vaild = nvme->vaild;
    record.upc1 = nvme->upc1;
    record.upc = nvme->upc;
    record.foVaild = nvme->foVaild;
    record.initFo = nvme->initFo;
    record.voc = kOlderFormVoc;
    BSP_LOGE(kTagNv,
             "Writefile, vaild = %d, upc1 = %d, upc = %d, foVaild = %d, initFo = %d, voc = %d",
             record.vaild, record.upc1, record.upc, record.foVaild, record.initFo, record.voc);
    if (!IsVaildOryxRsmcNvme(&record)) {
        BSP_LOGE(kTagNv, "isVaildOryxRsmcNvme is not vaild, do not save NV file!");
        return -1;
    }
    return StoreRecord("Writefile", &record);
}

// Returns -1 only for a null record. An unreadable file yields the default values with 0, so
// callers cannot tell the two apart by the result; the report and the log can.
int32_t Readfile(int32_t /*itemNum*/, const char* /*itemName*/, int32_t /*itemLen*/,
                 RsmcNvme* nvme) {
    if (RecordMissing("Readfile", nvme)) {
        return -1;
    }
    // Zeroed because the whole array is copied into the record below, whatever length was read. A
    // short file therefore reads as zeros past its end, where OryxReadNvFile keeps the caller's
    // bytes.
    uint8_t bytes[sizeof(OryxRsmcNvme)] = {};
    const FileResult result = bsp::nv::ReadRecordFile(bytes, sizeof(bytes));
    if (result.status != FileStatus::kOk) {
        BdSendNvAbnormalToFtr(bsp::nv::kNvFileUnreadable);
        LogFileFailure("Readfile", result, ", return default NV value!");
        *nvme = kOlderFormDefault;
        return 0;
    }
    OryxRsmcNvme record;
    std::memcpy(&record, bytes, sizeof(record));
    // Despite the log text, the fields handed over below are the repaired ones, not
    // kOlderFormDefault: a stored upc of 110 comes back as 0 while a valid upc1 is kept.
    if (!VaildOryxRsmcNvme(&record)) {
        BdSendNvAbnormalToFtr(bsp::nv::kNvRecordInvalid);
        BSP_LOGE(kTagNv, "VaildOryxRsmcNvme read error! return default NV value!");
    }
    nvme->vaild = record.vaild;
    nvme->upc1 = record.upc1;
    nvme->upc = record.upc;
    nvme->foVaild = record.foVaild;
    nvme->initFo = record.initFo;
    return 0;
}

// As in OryxOperaNV, 0 writes and anything else reads. The result is 0 or -1, and a read gives -1
// only for a null record.
extern "C" int32_t SkuaOperaNVWR(int32_t opera, int32_t itemNum, const char* itemName,
                                 int32_t itemLen, RsmcNvme* nvm) {
    BSP_LOGI(kTagNv, "SkuaOperaNVWR: opera %d!", opera);
    int32_t result = 0;
    if (opera == 0) {
        result = Writefile(itemNum, itemName, itemLen, nvm);
    } else if (Readfile(itemNum, itemName, itemLen, nvm) != 0) {
        result = -1;
    }
    if (nvm != nullptr) {
        BSP_LOGE(kTagNv,
                 "SkuaOperaNVWR, nvm->vaild = %d, nvm->upc1 = %d, nvm->upc = %d, "
                 "nvm->foVaild = %d, nvm->initFo = %d",
                 nvm->vaild, nvm->upc1, nvm->upc, nvm->foVaild, nvm->initFo);
    }
    return result;
}
