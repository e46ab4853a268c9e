#ifndef BSPADAPTEE_ADAPTEE_BD_BD_EPH_RELAY_H
#define BSPADAPTEE_ADAPTEE_BD_BD_EPH_RELAY_H

#include <cstdint>
#include <memory>
#include <vector>

#include "adaptee/bd/bd_eph_link.h"
#include "bd_eph.h"

// The ephemeris relay's threads and frame building. Internal to the library.
namespace bspserv::bdeph {

inline constexpr char kEphSocket[] = "/data/vendor/gnss/ctrl2adapter_eph";
// A client's body is msgLen + 1 bytes, at most 32.
inline constexpr uint32_t kMaxClientMsgLen = 31;
inline constexpr int kReceiveArea = 48;

// Body of the accept thread: serves the socket, starting one reader per
// allowed client, until setting up or accepting fails. Every new client
// becomes the link's newest; a refused peer never does.
void RunAcceptLoop(const std::shared_ptr<BdEphLink>& link);

// Body of one reader: hands the client's frames to the host until the
// client goes or breaks the framing. Then the link's newest-client slot lets
// go of the connection (when it still names it), and the last holder closes
// it. A null link: no slot to clear.
void RunReader(const std::shared_ptr<BdEphLink>& link, const EphConnection& conn);

// Starts the accept thread, detached, holding its share of the link.
void StartAcceptThread(std::shared_ptr<BdEphLink> link);

// A host frame: the header and msgLen bytes of data, the rest zero as far
// as a dump reads it (left as it was with forDump false: only the header and
// the data are sent). 0, or 1026 (too long) or 1003 (msgLen negative or
// beyond the data); a frame that was refused is not to be sent or read.
int BuildFrame(int msgId, int msgLen, const std::vector<unsigned char>& data,
               EPH_MSG_RAW_DATA_ST* frame, bool forDump = true);

// A connection handed over by a caller: read until the client goes, then
// closed; no newest-client slot names it.
void EphHandleClient(int fd);
// Exactly len bytes (at most 48) from fd: len, 0 for a count below 1, -1
// on failure.
int EphSocketReadBytes(int fd, char* buf, int len);
// A host frame to the link's newest client: 0, 1003, 1026 or 1028.
int EphHandleData(BdEphLink& link, int msgId, int msgLen, const std::vector<unsigned char>& data);

// Tests: ends every accept loop that waits for a client, as a failed accept
// would (the socket is closed, the loop returns).
void StopAcceptLoopsForTest();

}  // namespace bspserv::bdeph

#endif  // BSPADAPTEE_ADAPTEE_BD_BD_EPH_RELAY_H
