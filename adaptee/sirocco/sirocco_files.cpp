// The BSP settings file and the chip description file.
#include "adaptee/sirocco/sirocco_files.h"

#include <fcntl.h>
#include <stdio.h>
#include <tinyxml2.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "bsp_result.h"
#include "common/device_access.h"
#include "common/text.h"
#include "platform/bsp_log.h"

namespace bsp::sirocco {
namespace {

using tinyxml2::XMLDocument;
using tinyxml2::XMLElement;

constexpr const char* kTag = bsp::log::kTagSirocco;

constexpr char kSettingsTag[] = "Settings";
constexpr char kPlatformTag[] = "Platform";
constexpr char kKeyTag[] = "key";
constexpr char kBspName[] = "BSP";
constexpr char kSiroccoModule[] = "Sirocco";
constexpr char kApiListName[] = "apilist";

// What the log facility prints for a missing text.
const char* Shown(const char* text) {
    return text != nullptr ? text : "(null)";
}

// Only A to Z change, as in 'K' - 'A' + 'a' = 'k'; digits and the bytes of multi-byte characters
// pass as they are.
char AsciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Tags compare without regard to case, byte by byte, whatever the locale.
bool SameTagAnyCase(const char* tag, const char* expected) {
    // Refused here, so callers can pass the result of Name() unchecked.
    if (tag == nullptr) {
        return false;
    }
    for (; *tag != '\0' && *expected != '\0'; ++tag, ++expected) {
        if (AsciiLower(*tag) != AsciiLower(*expected)) {
            return false;
        }
    }
    // The loop stops at the shorter string's end, so both must have ended: "KEYS" against "key"
    // matches three letters, then stops with 'S' left over and fails.
    return *tag == '\0' && *expected == '\0';
}

// Attribute values compare exactly.
bool SameValue(const char* value, const char* expected) {
    return value != nullptr && std::strcmp(value, expected) == 0;
}

// Reads a device file into doc, opened close-on-exec through the path
// mapping. Only a regular file is read, and opening never blocks: a FIFO
// or a device at the path is refused at once. False with the reason in
// *error when it cannot be read or parsed.
bool LoadDocument(const char* path, XMLDocument& doc, std::string* error) {
    bsp::dev::RegularFile opened = bsp::dev::OpenRegular(path, O_RDONLY);
    if (!opened.Ok()) {
        const std::string why = opened.notRegular != nullptr
                                    ? std::string("not a regular file (") + opened.notRegular + ")"
                                    : bsp::text::ErrnoString(opened.err).c_str();
        *error = std::string(XMLDocument::ErrorIDToName(tinyxml2::XML_ERROR_FILE_NOT_FOUND)) + " " +
                 path + ": " + why;
        return false;
    }
    // fdopen takes the descriptor over only when it succeeds, so opened.fd keeps ownership until
    // then and still closes it on the failure return below.
    bsp::dev::unique_file file(fdopen(opened.fd.get(), "rb"));
    if (!file) {
        *error =
            std::string(XMLDocument::ErrorIDToName(tinyxml2::XML_ERROR_FILE_COULD_NOT_BE_OPENED)) +
            " " + path + ": " + bsp::text::ErrnoString(errno).c_str();
        return false;
    }
    // From here two owners hold one descriptor. Without the release it would be closed twice, and
    // the second close could hit an unrelated file that got the same number in between.
    const int owned = opened.fd.release();  // the stream closes it now
    (void)owned;
    // This overload reads the stream without closing it; file does that on return.
    if (doc.LoadFile(file.get()) != tinyxml2::XML_SUCCESS) {
        *error = doc.ErrorStr();
        return false;
    }
    return true;
}

}  // namespace

// Failures are only logged. The document's head is checked before the first record is read, so the
// sink is not called at all for a wrong document.
void LoadBspSetting(const char* path, const KeyRecordSink& sink) {
    XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
    std::string error;
    if (!LoadDocument(path, doc, &error)) {
        BSP_LOGE(kTag, "SiroccoAdaptee::parse xml failure:%s", error.c_str());
        return;
    }
    const XMLElement* root = doc.FirstChildElement();
    // tinyxml2 also parses a document with several top-level elements, so a second one is refused
    // here.
    if (root == nullptr || root->NextSiblingElement() != nullptr) {
        BSP_LOGE(kTag, "SiroccoAdaptee::root element failure");
        return;
    }
    if (!SameTagAnyCase(root->Name(), kSettingsTag)) {
        BSP_LOGE(kTag, "SiroccoAdaptee::bsp setting tag not correct:%s", Shown(root->Name()));
        return;
    }
    const char* name = root->Attribute("name");
    if (!SameValue(name, kBspName)) {
        BSP_LOGE(kTag, "SiroccoAdaptee::bsp module name not correct:%s", Shown(name));
        return;
    }
    LoadBspPlatformNode(root->FirstChildElement(), sink);
}

// element is the first of the siblings to look at. With the children Other, Platform module="X"
// and Platform module="Sirocco", the first two are logged and skipped and the third has its keys
// read.
void LoadBspPlatformNode(const XMLElement* element, const KeyRecordSink& sink) {
    for (; element != nullptr; element = element->NextSiblingElement()) {
        if (!SameTagAnyCase(element->Name(), kPlatformTag)) {
            BSP_LOGE(kTag, "SiroccoAdaptee::bsp platform not correct:%s", Shown(element->Name()));
            continue;
        }
        const char* module = element->Attribute("module");
        if (!SameValue(module, kSiroccoModule)) {
            BSP_LOGE(kTag, "SiroccoAdaptee::bsp platform name not correct:%s", Shown(module));
            continue;
        }
        // Only the first Sirocco platform counts.
        LoadBspKeyNode(element->FirstChildElement(), sink);
        return;
    }
}

// A bad record costs only itself; the ones after it are still read. The strings given to the sink
// belong to the XML document, which LoadBspSetting destroys when it returns, so a sink must copy
// what it keeps.
void LoadBspKeyNode(const XMLElement* element, const KeyRecordSink& sink) {
    for (; element != nullptr; element = element->NextSiblingElement()) {
        const char* tag = element->Name();
        const char* name = element->Attribute("name");
        const char* value = element->Attribute("fullpathname");
        if (tag == nullptr || name == nullptr || value == nullptr || !SameTagAnyCase(tag, kKeyTag)) {
            BSP_LOGE(kTag, "SiroccoAdaptee::error bsp key:%s name:%s fullpath:%s", Shown(tag),
                     Shown(name), Shown(value));
            continue;
        }
        // Records go out in document order, repeated names and empty values included; which one
        // wins is up to the sink.
        sink(name, value);
    }
}

// No entry is marked until the head has been accepted, so a wrong document leaves the table
// untouched. Marking has to come before BindFunctions, which skips entries whose isSupported is 0.
int SiroccoVerifyApiVerList(const char* path, bspserv::STRU_FUNC_PTR* table) {
    XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
    std::string error;
    if (!LoadDocument(path, doc, &error)) {
        BSP_LOGE(kTag, "SiroccoAdaptee::sirocco.xml parse failure, should be mandatory");
        BSP_LOGE(kTag, "SiroccoAdaptee::%s", error.c_str());
        return BSP_ERR_CHIP_DESC;
    }
    const XMLElement* root = doc.FirstChildElement();
    if (root == nullptr) {
        BSP_LOGE(kTag, "SiroccoAdaptee::sxml root element failure");
        return BSP_ERR_CHIP_DESC;
    }
    if (!SameTagAnyCase(root->Name(), kSettingsTag)) {
        BSP_LOGE(kTag, "SiroccoAdaptee::sxml setting tag not correct");
        return BSP_ERR_CHIP_DESC;
    }
    if (!SameValue(root->Attribute("name"), kApiListName)) {
        BSP_LOGE(kTag, "SiroccoAdaptee::sxml module name not correct");
        return BSP_ERR_CHIP_DESC;
    }
    return LoadApiListKeyNode(table, root->FirstChildElement());
}

// Success means that at least one usable key record was met, not that its name is known: a list
// holding only an unknown name gives BSP_SUCCESS with a warning, an empty list gives
// BSP_ERR_CHIP_DESC.
int LoadApiListKeyNode(bspserv::STRU_FUNC_PTR* table, const XMLElement* element) {
    bool keyMet = false;
    for (; element != nullptr; element = element->NextSiblingElement()) {
        const char* tag = element->Name();
        const char* name = element->Attribute("name");
        if (tag == nullptr || name == nullptr) {
            BSP_LOGE(kTag, "SiroccoAdaptee::error sxml key or name null");
        } else if (!SameTagAnyCase(tag, kKeyTag)) {
            BSP_LOGE(kTag, "SiroccoAdaptee::error sxml key:%s name:%s", tag, name);
        } else {
            keyMet = true;
            if (!VerifySiroccoApi(table, name)) {
                BSP_LOGE(kTag, "SiroccoAdaptee::Warning %s not found in list", name);
            }
        }
    }
    return keyMet ? BSP_SUCCESS : BSP_ERR_CHIP_DESC;
}

// Only sets marks and clears none, so entries the list leaves out keep the isSupported they had.
// The entry with a null funcPtr ends the table, so entries placed after it are not seen.
bool VerifySiroccoApi(bspserv::STRU_FUNC_PTR* table, const char* name) {
    if (table == nullptr || name == nullptr) {
        return false;
    }
    for (bspserv::STRU_FUNC_PTR* entry = table; entry->funcPtr != nullptr; ++entry) {
        // Function names compare with case, unlike the tags, because the same text later goes to
        // dlsym.
        if (entry->funcName != nullptr && std::strcmp(entry->funcName, name) == 0) {
            entry->isSupported = 1;
            return true;
        }
    }
    return false;
}

}  // namespace bsp::sirocco
