// The chip-driver seam off the phone: requests over the local socket, and
// answers that are not what a driver gives.
#include "platform/chip_driver.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ostream>
#include <thread>

#include "bd_test_support.h"
#include "platform/chip_driver_wire.h"

namespace bdtest {
namespace {

using android::base::unique_fd;
using bsp::platform::ChipDriverNode;
namespace wire = bsp::platform::chipwire;

// Adds a one-shot peer to BdTest for answers that are cut short or malformed. The listening socket
// and the thread are members because they outlive the ServeOnce call that sets them up.
class BdChipDriverTest : public BdTest {
protected:
    // A peer at the node that answers one request with `answer`'s first
    // `len` bytes, then closes.
    void ServeOnce(const wire::Answer& answer, size_t len) {
        Root().MakeParents("/dev/bd_chip");
        const std::string path = Root().Path("/dev/bd_chip");
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // addr starts zeroed, so copying at most size - 1 bytes leaves the path terminated.
        std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
        m_listen.reset(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        ASSERT_EQ(bind(m_listen.get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
        // The socket listens before the thread starts, so a test may open the node as soon as
        // ServeOnce returns, even if accept4 has not been reached yet.
        ASSERT_EQ(listen(m_listen.get(), 1), 0);
        m_peer = std::thread([this, answer, len] {
            unique_fd c(accept4(m_listen.get(), nullptr, nullptr, SOCK_CLOEXEC));
            uint8_t req[wire::kMessageLen];
            size_t got = 0;
            // A stream socket may deliver the request in pieces, so this reads on until a whole
            // message is in. If the client closes early, the thread ends without answering.
            while (got < sizeof(req)) {
                const ssize_t n = recv(c.get(), req + got, sizeof(req) - got, 0);
                if (n <= 0) return;
                got += static_cast<size_t>(n);
            }
            uint8_t bytes[wire::kMessageLen];
            // Only the first len bytes are sent: a smaller len gives a truncated answer and 0
            // gives none. The connection closes when the lambda returns, so the client sees the
            // end of the stream instead of waiting for more.
            std::memcpy(bytes, &answer, sizeof(bytes));
            (void)send(c.get(), bytes, len, MSG_NOSIGNAL);
        });
    }

    void TearDown() override {
        // The thread uses m_listen and must be joined before the members go, as destroying a
        // joinable std::thread ends the program. It waits in accept4 for a client, so a case that
        // calls ServeOnce has to open the node.
        if (m_peer.joinable()) m_peer.join();
        BdTest::TearDown();
    }

    unique_fd m_listen;
    std::thread m_peer;
};

TEST_F(BdChipDriverTest, OpenFailsWithoutDriver) {
    // Nothing has called Driver(), so no one listens at the node.
    ChipDriverNode node = ChipDriverNode::Open("/dev/bd_chip");
    EXPECT_FALSE(node.Valid());
    int32_t word = 0;
    EXPECT_EQ(node.Request(bdsim::kReqRffeStatus, &word, sizeof(word)), -1);
    EXPECT_EQ(errno, EBADF);
}

TEST_F(BdChipDriverTest, SimulatorAnswersLikeTheDriver) {
    Driver().SetRffeStatus(2);
    Driver().SetGpio(5, 1, 9);
    ChipDriverNode node = ChipDriverNode::Open("/dev/bd_chip");
    ASSERT_TRUE(node.Valid());

    int32_t status = 0;
    EXPECT_EQ(node.Request(bdsim::kReqRffeStatus, &status, sizeof(status)), 0);
    EXPECT_EQ(status, 2);
    // Word 0 carries the GPIO number in; words 1 and 2 come back with the values given to SetGpio.
    int32_t gpio[3] = {5, 0, 0};
    EXPECT_EQ(node.Request(bdsim::kReqGpioRead, gpio, sizeof(gpio)), 0);
    EXPECT_EQ(gpio[1], 1);
    EXPECT_EQ(gpio[2], 9);

    // A request the driver does not know, and a known one with the wrong
    // argument size, fail and leave the bytes alone.
    int32_t word = 77;
    EXPECT_EQ(node.Request(0xC0046299, &word, sizeof(word)), -1);
    EXPECT_EQ(errno, ENOTTY);
    EXPECT_EQ(node.Request(bdsim::kReqGpioRead, &word, sizeof(word)), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(word, 77);
    uint8_t big[wire::kMaxArg + 1] = {};
    EXPECT_EQ(node.Request(bdsim::kReqGpioRead, big, sizeof(big)), -1);
    EXPECT_EQ(errno, EINVAL);
    // Five requests were made but four arrived: the two good ones, the unknown one and the one of
    // the wrong size. The argument above kMaxArg was refused before it reached the simulator.
    EXPECT_EQ(Driver().Requests().size(), 4u);
}

// The sound answer to a request with a 4-byte argument. The rows below start from it and spoil one
// thing each, so a refusal can be put down to that one thing.
wire::Answer GoodAnswer(int32_t word) {
    wire::Answer a{};
    a.magic = wire::kAnswerMagic;
    a.argLen = 4;
    std::memcpy(a.arg, &word, sizeof(word));
    return a;
}

struct BadAnswer {
    const char* legend;
    wire::Answer answer;
    size_t len;
};

// GoogleTest finds this overload by argument type and prints the legend in place of the raw bytes
// of the row.
void PrintTo(const BadAnswer& row, std::ostream* os) {
    *os << row.legend;
}

class BdChipDriverAnswerTest : public BdChipDriverTest,
                               public ::testing::WithParamInterface<BadAnswer> {};

TEST_P(BdChipDriverAnswerTest, IsRefusedWithTheArgumentUntouched) {
    ServeOnce(GetParam().answer, GetParam().len);
    ChipDriverNode node = ChipDriverNode::Open("/dev/bd_chip");
    ASSERT_TRUE(node.Valid());
    // The answers carry 1, so a word that still holds 5 shows that nothing was copied out before
    // the answer was checked.
    int32_t word = 5;
    EXPECT_EQ(node.Request(bdsim::kReqRffeStatus, &word, sizeof(word)), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(word, 5);
}

wire::Answer WithMagic(uint32_t magic) {
    wire::Answer a = GoodAnswer(1);
    a.magic = magic;
    return a;
}
wire::Answer WithArgLen(uint32_t len) {
    wire::Answer a = GoodAnswer(1);
    a.argLen = len;
    return a;
}

// The legend doubles as the test name's suffix, so it must be unique and made of letters, digits
// or underscores. A length of 8 disagrees with the 4 bytes asked for.
INSTANTIATE_TEST_SUITE_P(
    Answers, BdChipDriverAnswerTest,
    ::testing::Values(BadAnswer{"WrongMagic", WithMagic(0x12345678), wire::kMessageLen},
                      BadAnswer{"OtherArgumentLength", WithArgLen(8), wire::kMessageLen},
                      BadAnswer{"ArgumentLengthBeyondMessage", WithArgLen(65), wire::kMessageLen},
                      BadAnswer{"Short", GoodAnswer(1), wire::kMessageLen - 1},
                      BadAnswer{"None", GoodAnswer(1), 0}),
    [](const ::testing::TestParamInfo<BadAnswer>& row) { return row.param.legend; });

}  // namespace
}  // namespace bdtest
