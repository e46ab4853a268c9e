#ifndef BSPADAPTEE_PLATFORM_BSP_PROPERTIES_H
#define BSPADAPTEE_PLATFORM_BSP_PROPERTIES_H

#include <cstdint>
#include <string>

namespace bsp::platform {

// System properties with the phone's semantics: a missing or empty value
// gives the default; the integer read also gives the default for a value
// that does not parse or lies outside [min, max]. Off the phone each
// property is one file, properties/<name> under $BSPADAPTEE_ROOT, replaced
// atomically on write, so every process of a simulation sees the same value.
std::string GetProperty(const std::string& key, const std::string& defaultValue);
bool SetProperty(const std::string& key, const std::string& value);
int32_t GetIntProperty(const std::string& key, int32_t defaultValue, int32_t min, int32_t max);

}  // namespace bsp::platform

#endif  // BSPADAPTEE_PLATFORM_BSP_PROPERTIES_H
