#ifndef BSPADAPTEE_ADAPTEE_SIROCCO_SIROCCO_FILES_H
#define BSPADAPTEE_ADAPTEE_SIROCCO_SIROCCO_FILES_H

#include <functional>

#include "sirocco_types.h"

namespace tinyxml2 {
class XMLElement;
}

// Readers of the two files that configure the Sirocco adapter. They know
// the documents and nothing of the adapter: the settings reader hands each
// valid key record to a sink, the chip description reader marks a binding
// table.
namespace bsp::sirocco {

inline constexpr const char kBspSettingsPath[] = "/vendor/etc/cellular_cloud/pavo/bsp_settings.xml";
inline constexpr const char kChipDescriptionPath[] = "/odm/firmware/Sirocco.xml";

using KeyRecordSink = std::function<void(const char* key, const char* value)>;

// <Settings name="BSP"><Platform module="Sirocco"><key name=".." fullpathname=".."/>...
void LoadBspSetting(const char* path, const KeyRecordSink& sink);
void LoadBspPlatformNode(const tinyxml2::XMLElement* element, const KeyRecordSink& sink);
void LoadBspKeyNode(const tinyxml2::XMLElement* element, const KeyRecordSink& sink);

// <Settings name="apilist"><key name="ThicketCheckAlive"/>...: 0, or 1015.
int SiroccoVerifyApiVerList(const char* path, bspserv::STRU_FUNC_PTR* table);
int LoadApiListKeyNode(bspserv::STRU_FUNC_PTR* table, const tinyxml2::XMLElement* element);

// Marks the first entry named `name`; false when the table has none.
bool VerifySiroccoApi(bspserv::STRU_FUNC_PTR* table, const char* name);

}  // namespace bsp::sirocco

#endif  // BSPADAPTEE_ADAPTEE_SIROCCO_SIROCCO_FILES_H
