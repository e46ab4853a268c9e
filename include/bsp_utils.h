#ifndef BSPADAPTEE_BSP_UTILS_H
#define BSPADAPTEE_BSP_UTILS_H

#include <ctime>

#include "bsp_export.h"

// One line of a split AT response. The layout is shared with the host: the
// line first, the next node second.
struct AT_RESPNODE {
    char* line;
    AT_RESPNODE* next;
};

// AT response parsing. Every function works in place on the caller's text;
// the field readers take a cursor that they move past the field they read.
BSP_EXPORT bool SplitAtResponse(char* text, const char* sep, AT_RESPNODE** head);
BSP_EXPORT void FreeAtResponseNode(AT_RESPNODE** head);
BSP_EXPORT bool AtResponseIsMultiline(char* text, const char* sep);
BSP_EXPORT char* AtFindStartChar(char* text, char c);
BSP_EXPORT char* AtSkipWhiteSpace(char** cursor);
BSP_EXPORT bool AtCmdGetStr(char** cursor, char** token);
BSP_EXPORT bool AtCmdGetInt(char** cursor, int* value);
BSP_EXPORT bool AtCmdGetBool(char** cursor, bool* flag);
BSP_EXPORT bool GetIntByDelim(char** cursor, int* value, const char* delim);
BSP_EXPORT bool GetIntByCrLf(char** cursor, int* value);
BSP_EXPORT void RemoveSubstring(char* text, const char* pattern);

// Text conversions.
BSP_EXPORT int BspHexCharToInt(char c);
BSP_EXPORT bool BspStringToByte(const char* text, int len, unsigned char* out, int* count);
BSP_EXPORT bool DtmfCharIsValid(const char* text);

// Device mode queries and time difference.
BSP_EXPORT bool BspIsUserCommerial();
BSP_EXPORT bool IsFactoryMode();
BSP_EXPORT int TimeDiff(const timespec* later, const timespec* earlier);

// Band pair index mapping: LTE bands to 100 upward, NR bands to 300 upward.
BSP_EXPORT void BspInitBandPairIdx();
BSP_EXPORT int BspGetMappedBandIdx(int kind, int band, int* out);

#endif  // BSPADAPTEE_BSP_UTILS_H
