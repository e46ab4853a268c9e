// The factory diagnostic server: one client at a time on the mapped
// "/dev/socket/bd_factory", one command per read.
#include "adaptee/bd/bd_factory.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "adaptee/bd/bd_driver.h"
#include "adaptee/bd/bd_parse.h"
#include "adaptee/bd/bd_pipe.h"
#include "adaptee/bd/bd_sentences.h"
#include "adaptee/bd/bd_server_registry.h"
#include "adaptee/bd/bd_signal.h"
#include "adaptee/bd/bd_state.h"
#include "bsp_nv.h"
#include "common/bsp_mutex.h"
#include "common/local_server.h"
#include "common/text.h"
#include "platform/bsp_log.h"
#include "platform/bsp_safe.h"

namespace bspserv {
namespace bdfactory {
namespace {

using android::base::unique_fd;
using bdpipe::SendText;
using bdpipe::SendToClient;
using bsp::log::kTagBD;
using namespace bdtext;

constexpr int kNvReadLen = 140;
// The one OryxOperaNV result that a write answers with kNvInvalid; other failures get kError.
constexpr int kNvInvalidResult = -2;
// The terminator is included, so an answer has at most 29 characters.
constexpr size_t kNvAnswerSize = 30;
constexpr size_t kGpioAnswerSize = 10;

// Serves 0x10, 0x12 and 0x13 alike; the code byte is skipped, so the pipe is not told which one
// came. A command of one byte is fine: HandleClient terminates the buffer, and buf + 1 is then an
// empty string.
void SendAndRcv(char* buf, int sock) {
    bdpipe::SendAndRcvByPipe(buf + 1, sock);
}
void Query(char*, int sock) {
    QueryDiagResp(sock);
}
void RxTimes(char* buf, int sock) {
    BSP_LOGI(kTagBD, "get rxtimes buffer= %s", buf);
    const int times = bsp::text::LeadingInt(buf + 1);
    // Each round may hold the channel, and every host call on it, for 2
    // seconds.
    if (times > bdpipe::kMaxRxTimes) {
        // The limit itself is accepted. A refused value leaves the previous rxTimes in force.
        BSP_LOGE(kTagBD, "get rxtimes %d refused: at most %d", times, bdpipe::kMaxRxTimes);
        SendText(sock, kError);
        return;
    }
    // Kept in the shared state, not with the connection: nothing here puts it back when the client
    // goes.
    bdstate::Shared().rxTimes = times;
    BSP_LOGI(kTagBD, "get rxtimes %d", times);
    SendText(sock, kOk);
}
void NvWrite(char* buf, int sock) {
    BdNVWriteAndRsp(buf + 1, sock);
}
void NvRead(char* buf, int sock) {
    BdNVReadAndRsp(buf + 1, sock);
}
// Answers both 0x22 and 0x23; any text after the code is ignored.
void NvCheck(char*, int sock) {
    BdNVCheckAndRsp(sock);
}
void GpioRead(char* buf, int sock) {
    BdGpioReadAndRsp(buf + 1, sock);
}
void GpioWrite(char* buf, int sock) {
    BdGpioWriteAndRsp(buf + 1, sock);
}

// A handler sends its own answer, failures included; Dispatch adds none.
struct CommandRow {
    uint8_t code;
    void (*handle)(char* buf, int sock);  // the whole buffer: code, then text
};

// The command codes; any other code is read and left unanswered.
constexpr CommandRow kCommands[] = {
    {0x10, SendAndRcv}, {0x11, Query},    {0x12, SendAndRcv}, {0x13, SendAndRcv},
    {0x14, RxTimes},    {0x20, NvWrite},  {0x21, NvRead},     {0x22, NvCheck},
    {0x23, NvCheck},    {0x30, GpioRead}, {0x31, GpioWrite},
};

// Dispatch takes the first row that matches, so a second row with the same code would never run.
// In ascending order duplicates are neighbours, and the >= test catches them: 0x22 after 0x22
// fails the build, as does 0x21 after 0x22.
constexpr bool CodesSortedAndUnique() {
    for (size_t i = 1; i < sizeof(kCommands) / sizeof(kCommands[0]); ++i) {
        if (kCommands[i - 1].code >= kCommands[i].code) return false;
    }
    return true;
}
static_assert(CodesSortedAndUnique(), "one row per code, in order");

}  // namespace

void Dispatch(char* buf, int sock) {
    // char may be signed: without the cast a byte such as 0x90 would be compared and logged as
    // -112.
    const auto code = static_cast<uint8_t>(buf[0]);
    BSP_LOGD(kTagBD, "HandleClient diag cmd = %s", buf);
    BSP_LOGD(kTagBD, "cmd type = %d,", code);
    for (const CommandRow& row : kCommands) {
        if (row.code == code) {
            row.handle(buf, sock);
            return;
        }
    }
}

void StartServerThread() {
    bdsignal::StartThread(&CreatServerSocket);
}

// Serves until listening or accepting fails. A client is handled to its end before the next
// accept, so another one waits in the backlog meanwhile.
void CreatServerSocket() {
    bsp::LocalServer server;
    if (!server.Listen(kFactorySocket, bdserver::kBacklog, bdserver::kSocketMode)) {
        const bdserver::ListenStep failed = server.FailedStep();
        if (failed == bdserver::ListenStep::kCreate) {
            BSP_LOGE(kTagBD, "Error creating socket");
        } else {
            BSP_LOGI(kTagBD, "%s", bdserver::ListenFailureText(failed));
        }
        return;
    }
    // Made once the server is listening and, being declared after it, destroyed before it: the
    // registration does not outlive the server it points to.
    bdserver::Registration registration(&server);
    for (;;) {
        unique_fd client;
        bsp::PeerCred peer;
        const bsp::LocalServer::AcceptResult result = server.Accept(&client, &peer);
        // A result that concerns one peer only is logged there and the loop goes on; what is
        // neither that nor a client ends the server below.
        if (bdserver::LogPassingResult("factory", result, peer)) {
            continue;
        }
        if (result != bsp::LocalServer::AcceptResult::kClient) {
            BSP_LOGE(kTagBD, "Error accepting connection");
            return;
        }
        HandleClient(client.get());
        BSP_LOGD(kTagBD, "CreatServerSocket: accepted");
        // The client has gone (or "A,3" ended it): its descriptor is closed
        // here, once.
    }
}

void HandleClient(int sock) {
    // Done once per client, before its first command, and not between commands.
    bdpipe::ClearBuffer();
    for (;;) {
        char buf[kReceiveBuffer] = {};
        // A read interrupted by a signal is made again. Whatever one read returns is taken as one
        // command with its code in the first byte. kReceiveBuffer must exceed kMaxCommand, to
        // leave room for the terminator at buf[n].
        const ssize_t n = TEMP_FAILURE_RETRY(read(sock, buf, kMaxCommand));
        // Zero is the client closing its end, a negative value a failure; both end this client and
        // return to the accept loop.
        if (n <= 0) {
            BSP_LOGE(kTagBD, "Error reading from socket");
            return;
        }
        buf[n] = '\0';
        Dispatch(buf, sock);
    }
}

void QueryDiagResp(int sock) {
    // Declared first so that it spans everything below: the test, the length and the text sent
    // belong to one operation on the channel.
    const bdpipe::Operation op;
    bdpipe::Channel& ch = bdpipe::TheChannel();
    BSP_LOGD(kTagBD, "QueryPipeRd: length = %d", static_cast<int>(ch.QueryLength()));
    // Emptiness is judged by the first character. With nothing stored the client gets kError and
    // is not left waiting.
    if (ch.Query()[0] != '\0') {
        SendToClient(sock, ch.Query(), bdpipe::ForwardSize(ch.QueryLength()));
        return;
    }
    BSP_LOGI(kTagBD, "QueryPipeRd: error");
    SendText(sock, kError);
}

void BdNVWriteAndRsp(char* text, int sock) {
    bdparse::NvWrite w;
    if (text == nullptr || !bdparse::ParseNvWrite(text, &w)) {
        BSP_LOGE(kTagBD, "strtok NULL!");
        SendText(sock, kError);
        return;
    }
    // A value its field cannot hold would be stored cut to the field.
    if (!w.inRange) {
        BSP_LOGE(kTagBD, "OryxOperaNV ERROR, NV value is invaild!");
        SendText(sock, kNvInvalid);
        return;
    }
    // The first argument is 0 for a write and 1 for a read. By now the text has parsed and its
    // values fit, so a malformed command does not reach the store.
    const int result = OryxOperaNV(0, w.itemNum, w.itemName, w.itemLen, &w.record);
    if (result == kNvInvalidResult) {
        BSP_LOGE(kTagBD, "OryxOperaNV ERROR, NV value is invaild!");
        SendText(sock, kNvInvalid);
    } else if (result != 0) {
        BSP_LOGI(kTagBD, "OryxOperaNV ERROR");
        SendText(sock, kError);
    } else {
        BSP_LOGI(kTagBD, "OryxOperaNV OK");
        SendText(sock, kOk);
    }
}

void BdNVReadAndRsp(char* text, int sock) {
    bdparse::NvRead r;
    // Without even an item number there is nothing to read.
    if (text == nullptr || !bdparse::ParseNvRead(text, &r)) {
        BSP_LOGE(kTagBD, "strtok NULL!");
        SendText(sock, kError);
        return;
    }
    OryxRsmcNvme record{};
    // Every failure gets the same answer here, including the -2 that a write reports separately.
    if (OryxOperaNV(1, r.itemNum, r.itemName, kNvReadLen, &record) != 0) {
        BSP_LOGE(kTagBD, "OryxOperaNV ERROR");
        SendText(sock, kError);
        return;
    }
    char answer[kNvAnswerSize] = {};
    if (!bdparse::FormatNvRecord(record, answer, sizeof(answer))) {
        // Only a record outside the reader's repaired ranges is this long.
        BSP_LOGE(kTagBD, "%s : sprintf_s error", "BdNVReadAndRsp");
        SendText(sock, kError);
        return;
    }
    SendText(sock, answer);
}

void BdNVCheckAndRsp(int sock) {
    if (OryxNVParityCheck()) {
        BSP_LOGD(kTagBD, "OryxNVParityCheck OK");
        SendText(sock, kOk);
    } else {
        BSP_LOGI(kTagBD, "OryxNVParityCheck ERROR");
        SendText(sock, kError);
    }
}

void BdGpioReadAndRsp(const char* text, int sock) {
    // Missing text is parsed as an empty string; unlike the write command, this one has no parse
    // failure to answer.
    bddrv::BdGpioItem item = bdparse::ParseGpioRead(text != nullptr ? text : "");
    BSP_LOGD(kTagBD, "BdGpioReadAndRsp itemStatus.gpio_index = %d", item.gpio_index);
    if (bddrv::Call<bddrv::Req::kGpioRead>(&item, {ANDROID_LOG_INFO, "IOCTL failed"}) !=
        bddrv::Outcome::kDone) {
        SendText(sock, kError);
        return;
    }
    // At most 9 characters; the tool gets "ERROR" for a longer text, never
    // an answer of no bytes that it would wait for.
    char answer[kGpioAnswerSize] = {};
    // The item that went to the driver is also what is formatted, so it carries the result back.
    // Whether the text fitted is judged by its length afterwards.
    bdparse::FormatGpioItem(item, answer, sizeof(answer));
    const size_t len = std::strlen(answer);
    BSP_LOGD(kTagBD, "BdGpioReadAndRsp, socekSendBuffer = %s, len = %d", answer,
             static_cast<int>(len));
    if (len == 0) {
        BSP_LOGE(kTagBD, "BdGpioReadAndRsp: %d,%d,%d does not fit the answer", item.gpio_index,
                 item.gpio_status, item.gpio_extra);
        SendText(sock, kError);
        return;
    }
    SendToClient(sock, answer, len);
}

void BdGpioWriteAndRsp(char* text, int sock) {
    bddrv::BdGpioItem item{};
    // On a parse failure the driver is not called, so no line changes state.
    if (text == nullptr || !bdparse::ParseGpioWrite(text, &item)) {
        BSP_LOGE(kTagBD, "strtok NULL!");
        SendText(sock, kError);
        return;
    }
    BSP_LOGD(kTagBD, "BdGpioWriteAndRsp gpioIndex = %d, gpioStatus = %d", item.gpio_index,
             item.gpio_status);
    // Any outcome but kDone is a failure to the client; the OK below rests on the driver call
    // alone, with no read back.
    if (bddrv::Call<bddrv::Req::kGpioWrite>(&item, {ANDROID_LOG_INFO, "IOCTL failed"}) !=
        bddrv::Outcome::kDone) {
        SendText(sock, kError);
        return;
    }
    SendText(sock, kOk);
}

}  // namespace bdfactory
}  // namespace bspserv
