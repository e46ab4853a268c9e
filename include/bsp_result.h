#ifndef BSPADAPTEE_BSP_RESULT_H
#define BSPADAPTEE_BSP_RESULT_H

#include <cstdint>

// Library-wide result codes: 0 for success, failures from 1000 upward. A
// number keeps its meaning in every adapter that returns it.
enum BspResultCode : int32_t {
    BSP_SUCCESS = 0,
    BSP_ERR_FW_DOWNLOAD = 1000,      // firmware download failed or unavailable
    BSP_ERR_REQUEST_REFUSED = 1001,  // refused before sending (length, range, format, alloc)
    BSP_ERR_OPEN_DEVICE = 1002,      // a device node could not be opened
    BSP_ERR_SAFE_COPY = 1003,        // a bounded copy into a frame or message failed
    BSP_ERR_INVALID_ARG = 1004,      // missing text, value outside its set
    BSP_ERR_NO_DRIVER = 1005,        // the chip's driver node is missing
    BSP_ERR_OPEN_LIB = 1006,         // a chip library could not be opened
    BSP_ERR_NULL_PTR = 1007,         // unbound function, null callback or argument
    BSP_ERR_LIB_INIT = 1010,         // library (de)initialisation or one binding failed
    BSP_ERR_FAILED = 1014,           // answer without OK, not found, ...
    BSP_ERR_CHIP_DESC = 1015,        // unusable chip description, mandatory function missing
    BSP_ERR_ALLOC = 1019,            // a request buffer could not be allocated
    BSP_ERR_SIGNAL = 1021,           // a signal handler could not be installed
    BSP_ERR_SOCKET_CREATE = 1022,    // a socket could not be created
    BSP_ERR_SOCKET_CONNECT = 1023,   // a socket could not be connected
    BSP_ERR_SOCKET_CLOSE = 1024,     // closing a socket failed
    BSP_ERR_NO_BUFFER = 1025,        // a buffer the operation needs does not exist
    BSP_ERR_MSG_TOO_LONG = 1026,     // message too long to send, or missing
    BSP_ERR_SOCKET_WRITE = 1028,     // writing to a socket failed
    BSP_ERR_ANSWER_TIMEOUT = 1029,   // no answer to a synchronous request before the deadline
    BSP_ERR_NOT_CONNECTED = 1030,    // the link is not connected
    BSP_ERR_CHIP_TIMEOUT = 1031,     // the chip did not signal start or power-off in time
    BSP_ERR_INVALID_LEN = 1032,      // a length is invalid, or a text is empty
    BSP_ERR_BATTERY = 1033,          // a battery value could not be read
    BSP_ERR_ALREADY_STARTED = 1036,  // the protocol-stack process is already marked started
    BSP_ERR_PIPE_OPEN = 1037,        // the BD command pipes could not be opened
    BSP_ERR_POWER_ON = 1038,         // the BD chip did not confirm a power-on
    BSP_ERR_POWER_OFF = 1039,        // the BD chip did not confirm a power-off or test step
    BSP_ERR_PIPE_NOT_OPEN = 1041,    // a timed pipe read found the pipe not open
    BSP_ERR_PIPE_WAIT = 1042,        // a timed pipe read failed while waiting
    BSP_ERR_PIPE_TIMEOUT = 1043,     // a timed pipe read timed out
};

// Marks a missing value: a missing AT number, an invalid DCXO value, the
// length of a missing frame.
constexpr int32_t BSP_MISSING_VALUE = 2147483647;

#endif  // BSPADAPTEE_BSP_RESULT_H
