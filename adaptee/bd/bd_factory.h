#ifndef BSPADAPTEE_ADAPTEE_BD_BD_FACTORY_H
#define BSPADAPTEE_ADAPTEE_BD_BD_FACTORY_H

#include <cstddef>

// The factory diagnostic server. Internal to the library.
namespace bspserv::bdfactory {

inline constexpr char kFactorySocket[] = "/dev/socket/bd_factory";
// One read of a client is one command: the code byte and its text.
inline constexpr size_t kReceiveBuffer = 200;
inline constexpr size_t kMaxCommand = kReceiveBuffer - 1;

// One command as read, zero-terminated: buf[0] is the code, the text
// follows. Answers go to sock; a code outside the table gets none.
void Dispatch(char* buf, int sock);

// Starts CreatServerSocket() on a detached thread.
void StartServerThread();

// Creates, binds and listens, then serves clients one after another until
// accepting fails.
void CreatServerSocket();
// Reads and dispatches the commands of one client until it goes away.
void HandleClient(int sock);

// The command handlers; each answers on sock.
void BdNVWriteAndRsp(char* text, int sock);
void BdNVReadAndRsp(char* text, int sock);
void BdNVCheckAndRsp(int sock);
void QueryDiagResp(int sock);
void BdGpioReadAndRsp(const char* text, int sock);
void BdGpioWriteAndRsp(char* text, int sock);

}  // namespace bspserv::bdfactory

#endif  // BSPADAPTEE_ADAPTEE_BD_BD_FACTORY_H
