// Splitting AT responses into lines and reading their fields, in place.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "bsp_result.h"
#include "bsp_utils.h"
#include "platform/bsp_log.h"
#include "platform/bsp_safe.h"

namespace {

using bsp::log::kTagUtils;

// Space and the control characters 9 to 13; never locale dependent.
bool IsAtSpace(unsigned char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Cuts the field at the cursor up to the first delimiter: the delimiter
// becomes NUL and the cursor moves behind it; without one the field runs to
// the end and the cursor becomes null. Returns the start of the field.
char* TakeField(char** cursor, char delim) {
    char* field = *cursor;
    char* end = std::strchr(field, delim);
    if (end == nullptr) {
        *cursor = nullptr;
    } else {
        *end = '\0';
        *cursor = end + 1;
    }
    return field;
}

char* TakeFieldAny(char** cursor, const char* delims) {
    char* field = *cursor;
    char* end = std::strpbrk(field, delims);
    if (end == nullptr) {
        *cursor = nullptr;
    } else {
        *end = '\0';
        *cursor = end + 1;
    }
    return field;
}

// Base-10 strtol, keeping the low 32 bits; a field with no number at all
// reads as the missing-value marker.
int ConvertField(const char* field) {
    char* end = nullptr;
    const long parsed = std::strtol(field, &end, 10);
    const auto low = static_cast<int32_t>(static_cast<uint32_t>(static_cast<unsigned long>(parsed)));
    if (low == 0 && end == field) {
        return BSP_MISSING_VALUE;
    }
    return low;
}

bool CursorValid(char** cursor) {
    return cursor != nullptr && *cursor != nullptr;
}

AT_RESPNODE* NewNode(char* line) {
    auto* node = static_cast<AT_RESPNODE*>(std::malloc(sizeof(AT_RESPNODE)));
    if (node != nullptr) {
        node->line = line;
        node->next = nullptr;
    }
    return node;
}

// The list behind the first separator (the header); null on failure, with
// nothing left allocated. A response needs at least two separators.
AT_RESPNODE* SplitLines(char* text, const char* sep) {
    const size_t sepLen = std::strlen(sep);
    char* found = sepLen == 0 ? nullptr : std::strstr(text, sep);
    if (found == nullptr) {
        BSP_LOGE(kTagUtils, "SplitAtResponse no header");
        return nullptr;
    }
    AT_RESPNODE* head = NewNode(found + sepLen);
    if (head == nullptr) {
        BSP_LOGE(kTagUtils, "SplitAtResponse malloc head failure");
        return nullptr;
    }
    found = std::strstr(head->line, sep);
    if (found == nullptr) {
        std::free(head);
        return nullptr;
    }
    *found = '\0';
    AT_RESPNODE* tail = NewNode(found + sepLen);
    if (tail == nullptr) {
        BSP_LOGE(kTagUtils, "SplitAtResponse malloc node failure");
        std::free(head);
        return nullptr;
    }
    head->next = tail;
    // From the third line on a failed allocation keeps the lines found so far.
    while ((found = std::strstr(tail->line, sep)) != nullptr) {
        *found = '\0';
        AT_RESPNODE* node = NewNode(found + sepLen);
        if (node == nullptr) {
            BSP_LOGE(kTagUtils, "SplitAtResponse malloc node failure");
            break;
        }
        tail->next = node;
        tail = node;
    }
    return head;
}

}  // namespace

bool SplitAtResponse(char* text, const char* sep, AT_RESPNODE** head) {
    if (head == nullptr) {
        return false;
    }
    if (text == nullptr || sep == nullptr) {
        BSP_LOGE(kTagUtils, "SplitAtResponse failure s:%d t:%d", text == nullptr ? 1 : 0,
                 sep == nullptr ? 1 : 0);
        return false;
    }
    AT_RESPNODE* list = SplitLines(text, sep);
    if (list != nullptr) {
        *head = list;
    }
    BSP_LOGE(kTagUtils, "SplitAtResponse ret:%d", list != nullptr ? 1 : 0);
    return list != nullptr;
}

void FreeAtResponseNode(AT_RESPNODE** head) {
    if (head == nullptr) {
        return;
    }
    AT_RESPNODE* node = *head;
    while (node != nullptr) {
        AT_RESPNODE* next = node->next;
        std::free(node);
        node = next;
    }
    *head = nullptr;
}

bool AtResponseIsMultiline(char* text, const char* sep) {
    // An empty separator occurs at the start of any text, and again at the
    // end of that (empty) occurrence.
    if (text == nullptr || sep == nullptr) {
        return false;
    }
    const char* first = std::strstr(text, sep);
    if (first == nullptr) {
        return false;
    }
    return std::strstr(first + std::strlen(sep), sep) != nullptr;
}

char* AtFindStartChar(char* text, char c) {
    // The terminating NUL is not a character of the text.
    if (text == nullptr || c == '\0') {
        return nullptr;
    }
    char* found = std::strchr(text, c);
    return found == nullptr ? nullptr : found + 1;
}

char* AtSkipWhiteSpace(char** cursor) {
    if (!CursorValid(cursor)) {
        return nullptr;
    }
    char* p = *cursor;
    while (IsAtSpace(static_cast<unsigned char>(*p))) {
        ++p;
    }
    *cursor = p;
    return p;
}

bool AtCmdGetStr(char** cursor, char** token) {
    if (!CursorValid(cursor)) {
        return false;
    }
    char* field = AtSkipWhiteSpace(cursor);
    if (*field == '"') {
        ++*cursor;
        field = TakeField(cursor, ',');
        // "abc"  -> abc: the token ends at the field's last quote.
        char* closing = std::strrchr(field, '"');
        if (closing == nullptr) {
            return false;
        }
        *closing = '\0';
    } else {
        field = TakeField(cursor, ',');
    }
    if (token != nullptr) {
        *token = field;
    }
    return true;
}

bool AtCmdGetInt(char** cursor, int* value) {
    if (!CursorValid(cursor)) {
        return false;
    }
    const char* field = TakeField(cursor, ',');
    if (value != nullptr) {
        *value = ConvertField(field);
    }
    return true;
}

bool AtCmdGetBool(char** cursor, bool* flag) {
    if (!CursorValid(cursor)) {
        if (flag != nullptr) {
            *flag = false;
        }
        return false;
    }
    const char* field = TakeField(cursor, ',');
    if (flag != nullptr) {
        *flag = ConvertField(field) != 0;
    }
    return true;
}

bool GetIntByDelim(char** cursor, int* value, const char* delim) {
    if (!CursorValid(cursor) || delim == nullptr) {
        return false;
    }
    const char* field = TakeFieldAny(cursor, delim);
    if (value != nullptr) {
        *value = ConvertField(field);
    }
    return true;
}

bool GetIntByCrLf(char** cursor, int* value) {
    return GetIntByDelim(cursor, value, "\r\n");
}

void RemoveSubstring(char* text, const char* pattern) {
    if (text == nullptr || pattern == nullptr) {
        return;
    }
    const size_t patternLen = std::strlen(pattern);
    if (patternLen > 0) {
        char* from = text;
        char* found = nullptr;
        while ((found = std::strstr(from, pattern)) != nullptr) {
            const char* rest = found + patternLen;
            const size_t restSize = std::strlen(rest) + 1;
            if (bsp::MemmoveS(found, patternLen + restSize, rest, restSize) != 0) {
                BSP_LOGE(kTagUtils, "removeSubstring failed");
                break;
            }
            // Nothing matched before `found`, so a match formed by the removal
            // starts at most patternLen - 1 characters before it; searching
            // from there finds what a search from the start would find.
            const auto before = static_cast<size_t>(found - text);
            from = before >= patternLen - 1 ? found - (patternLen - 1) : text;
        }
    }
    BSP_LOGI(kTagUtils, "removeSubstring: after remover str is %s", text);
}
