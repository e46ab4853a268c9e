// Input: a sequence of operations on the NV store and of what other parties
// do to its folder, one opcode byte and its arguments each:
//   put file (content), put a FIFO, a folder, a link to a record or to a
//   FIFO at the record's path, remove it, leave a killed writer's temporary,
//   read (current and older form), write (current and older form), check
//   the parity.
// A model of what stands at the path says what every call must answer: a
// read of a regular file succeeds and hands back a valid record (the stored
// bytes where they were valid), anything else fails at once and is left as
// it was; a write stores exactly its record with its parity, or refuses an
// invalid one and leaves the file; a reader leaves temporaries, a writer
// removes them.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "bsp_nv.h"
#include "fuzz/fuzz_log.h"
#include "fuzz/fuzz_support.h"

namespace {

constexpr size_t kRecordSize = sizeof(OryxRsmcNvme);
constexpr size_t kMaxOps = 48;
constexpr size_t kMaxFile = 24;
constexpr char kNvDir[] = "/mnt/vendor/persist/oryx_sat";
constexpr char kNvFile[] = "/mnt/vendor/persist/oryx_sat/bdcalnv.bin";
constexpr char kElsewhere[] = "/mnt/vendor/persist/elsewhere";
constexpr char kStaleTemp[] = "/mnt/vendor/persist/oryx_sat/bdcalnv.bin.tmp.99999.7";
constexpr char kErrnoLog[] = "/data/log/ftr/errno.log";
// The record stand-in appends a line per report; empty it now and then.
constexpr unsigned kRunsPerTruncate = 2048;

enum class Kind { kNone, kRegular, kFifo, kFolder, kLinkToRecord, kLinkToFifo };

// What the model expects at the record's path.
struct Model {
    Kind kind = Kind::kNone;
    std::string bytes;  // kRegular: the file's content
    bool staleTemp = false;
};

const std::string& Root() {
    return bspfuzz::DeviceRoot({kNvDir});
}

std::string At(const char* devicePath) {
    return Root() + devicePath;
}

void Clear() {
    std::error_code ec;
    std::filesystem::remove_all(At(kNvFile), ec);
    std::filesystem::remove_all(At(kElsewhere), ec);
}

void WriteRaw(const std::string& path, const std::string& bytes) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        std::perror("open");
        std::abort();
    }
    FUZZ_CHECK(write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()));
    close(fd);
}

std::string ReadRaw(const std::string& path) {
    std::string bytes;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    FUZZ_CHECK(fd >= 0);
    char buf[64];
    ssize_t n;
    while ((n = read(fd, buf, sizeof(buf))) > 0) bytes.append(buf, static_cast<size_t>(n));
    close(fd);
    return bytes;
}

// What stands at the path now, as the model names it.
Kind KindOnDisk() {
    struct stat st {};
    if (lstat(At(kNvFile).c_str(), &st) != 0) return Kind::kNone;
    if (S_ISREG(st.st_mode)) return Kind::kRegular;
    if (S_ISFIFO(st.st_mode)) return Kind::kFifo;
    if (S_ISDIR(st.st_mode)) return Kind::kFolder;
    if (S_ISLNK(st.st_mode)) {
        struct stat target {};
        if (stat(At(kNvFile).c_str(), &target) == 0 && S_ISFIFO(target.st_mode)) {
            return Kind::kLinkToFifo;
        }
        return Kind::kLinkToRecord;
    }
    return Kind::kNone;
}

void CheckDisk(const Model& model) {
    FUZZ_CHECK(KindOnDisk() == model.kind);
    if (model.kind == Kind::kRegular) FUZZ_CHECK(ReadRaw(At(kNvFile)) == model.bytes);
    FUZZ_CHECK((access(At(kStaleTemp).c_str(), F_OK) == 0) == model.staleTemp);
}

uint8_t ParityOf(const uint8_t* bytes) {
    uint8_t x = 0;
    for (size_t i = 0; i < offsetof(OryxRsmcNvme, parity); ++i)
        x = static_cast<uint8_t>(x ^ bytes[i]);
    return x;
}

OryxRsmcNvme RecordOf(const std::string& bytes) {
    OryxRsmcNvme record{};
    std::memcpy(&record, bytes.data(), bytes.size() < kRecordSize ? bytes.size() : kRecordSize);
    return record;
}

std::string BytesOf(const OryxRsmcNvme& record) {
    return std::string(reinterpret_cast<const char*>(&record), kRecordSize);
}

void Read(const Model& model) {
    OryxRsmcNvme current;
    std::memset(&current, 0x5a, sizeof(current));
    const OryxRsmcNvme before = current;
    const int32_t result = OryxReadNvFile(0, "RSMC", 140, &current);
    if (model.kind != Kind::kRegular) {
        FUZZ_CHECK(result == -1);
        FUZZ_CHECK(std::memcmp(&current, &before, kRecordSize) == 0);
        RsmcNvme older = {0, 9, 9, 0, 9};
        FUZZ_CHECK(Readfile(0, "RSMC", 140, &older) == 0);
        FUZZ_CHECK(older.vaild == 1 && older.upc1 == 0 && older.upc == 0 && older.foVaild == 1 &&
                   older.initFo == 0);
        FUZZ_CHECK(!OryxNVParityCheck());
        return;
    }
    FUZZ_CHECK(result == 0);
    FUZZ_CHECK(IsVaildOryxRsmcNvme(&current));
    // The file's bytes over the caller's; only the four checked bytes may
    // change, and only when the stored ones were invalid.
    std::string expected = BytesOf(before);
    expected.replace(0, model.bytes.size() < kRecordSize ? model.bytes.size() : kRecordSize,
                     model.bytes.substr(0, kRecordSize));
    const std::string read = BytesOf(current);
    FUZZ_CHECK(read.compare(4, std::string::npos, expected, 4, std::string::npos) == 0);
    OryxRsmcNvme stored = RecordOf(expected);
    if (IsVaildOryxRsmcNvme(&stored)) FUZZ_CHECK(read == expected);

    RsmcNvme older = {0xaa, 0x55, 0x55, 0xaa, 0x5555};
    FUZZ_CHECK(Readfile(0, "RSMC", 140, &older) == 0);
    OryxRsmcNvme zeroed{};
    FUZZ_CHECK(OryxReadNvFile(0, "RSMC", 140, &zeroed) == 0);
    FUZZ_CHECK(older.vaild == zeroed.vaild && older.upc1 == zeroed.upc1 && older.upc == zeroed.upc &&
               older.foVaild == zeroed.foVaild && older.initFo == zeroed.initFo);
    const auto* z = reinterpret_cast<const uint8_t*>(&zeroed);
    FUZZ_CHECK(OryxNVParityCheck() == (ParityOf(z) == zeroed.parity));
}

void Write(Model* model, OryxRsmcNvme record, bool olderForm) {
    int32_t result;
    if (olderForm) {
        RsmcNvme older = {record.vaild, record.upc1, record.upc, record.foVaild, record.initFo};
        result = SkuaOperaNVWR(0, 0, "RSMC", 140, &older);
        record = OryxRsmcNvme{};
        record.vaild = older.vaild;
        record.upc1 = older.upc1;
        record.upc = older.upc;
        record.foVaild = older.foVaild;
        record.initFo = older.initFo;
        record.voc = 10000;
    } else {
        result = OryxOperaNV(0, 0, "RSMC", 140, &record);
    }
    if (!IsVaildOryxRsmcNvme(&record)) {
        FUZZ_CHECK(result == (olderForm ? -1 : -2));
        return;
    }
    if (model->kind != Kind::kNone && model->kind != Kind::kRegular) {
        FUZZ_CHECK(result == -1);
        return;
    }
    FUZZ_CHECK(result == 0);
    record.parity = ParityOf(reinterpret_cast<const uint8_t*>(&record));
    model->kind = Kind::kRegular;
    model->bytes = BytesOf(record);
    model->staleTemp = false;
}

void PutOther(Model* model, Kind kind) {
    Clear();
    model->kind = kind;
    model->bytes.clear();
    switch (kind) {
        case Kind::kFifo:
            FUZZ_CHECK(mkfifo(At(kNvFile).c_str(), 0600) == 0);
            break;
        case Kind::kFolder:
            FUZZ_CHECK(mkdir(At(kNvFile).c_str(), 0700) == 0);
            break;
        case Kind::kLinkToRecord:
            WriteRaw(At(kElsewhere), std::string(kRecordSize, '\x01'));
            FUZZ_CHECK(symlink(At(kElsewhere).c_str(), At(kNvFile).c_str()) == 0);
            break;
        case Kind::kLinkToFifo:
            FUZZ_CHECK(mkfifo(At(kElsewhere).c_str(), 0600) == 0);
            FUZZ_CHECK(symlink(At(kElsewhere).c_str(), At(kNvFile).c_str()) == 0);
            break;
        case Kind::kNone:
        case Kind::kRegular:
            break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    Root();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Clear();
    unlink(At(kStaleTemp).c_str());
    Model model;
    bspfuzz::ByteInput in(data, size);
    for (size_t op = 0; op < kMaxOps && !in.Empty(); ++op) {
        switch (in.Byte() % 11) {
            case 0: {
                Clear();
                model.kind = Kind::kRegular;
                model.bytes = in.Bytes(in.Byte() % (kMaxFile + 1));
                WriteRaw(At(kNvFile), model.bytes);
                break;
            }
            case 1:
                PutOther(&model, Kind::kFifo);
                break;
            case 2:
                PutOther(&model, Kind::kFolder);
                break;
            case 3:
                PutOther(&model, in.Byte() % 2 == 0 ? Kind::kLinkToRecord : Kind::kLinkToFifo);
                break;
            case 4:
                PutOther(&model, Kind::kNone);
                break;
            case 5:
                WriteRaw(At(kStaleTemp), in.Bytes(in.Byte() % 8));
                model.staleTemp = true;
                break;
            case 6:
            case 7:
                Read(model);
                break;
            case 8:
            case 9:
                Write(&model, RecordOf(in.Bytes(kRecordSize)), false);
                break;
            case 10:
                Write(&model, RecordOf(in.Bytes(6)), true);
                break;
        }
        CheckDisk(model);
    }
    static unsigned runs = 0;
    if (++runs % kRunsPerTruncate == 0) {
        if (truncate((Root() + kErrnoLog).c_str(), 0) != 0 && errno != ENOENT) {
            std::perror("truncate");
        }
    }
    return 0;
}
