# Locates the Debian packages that scripts/install-deps installs.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

find_package(tinyxml2 CONFIG QUIET)
if(NOT TARGET tinyxml2::tinyxml2)
  pkg_check_modules(TINYXML2 REQUIRED IMPORTED_TARGET tinyxml2)
  add_library(tinyxml2::tinyxml2 ALIAS PkgConfig::TINYXML2)
endif()

pkg_check_modules(SAFEC REQUIRED IMPORTED_TARGET libsafec)

# liblog and libbase live in an android/ subfolder and ship no pkg-config file.
find_path(ANDROID_LOG_INCLUDE_DIR android/log.h PATH_SUFFIXES android REQUIRED)
find_library(ANDROID_LOG_LIBRARY NAMES log PATH_SUFFIXES android REQUIRED)
find_library(ANDROID_BASE_LIBRARY NAMES base PATH_SUFFIXES android REQUIRED)
get_filename_component(BSPADAPTEE_ANDROID_LIBDIR "${ANDROID_LOG_LIBRARY}" DIRECTORY)

add_library(android::log UNKNOWN IMPORTED)
set_target_properties(android::log PROPERTIES
  IMPORTED_LOCATION "${ANDROID_LOG_LIBRARY}"
  INTERFACE_INCLUDE_DIRECTORIES "${ANDROID_LOG_INCLUDE_DIR}")
add_library(android::base UNKNOWN IMPORTED)
set_target_properties(android::base PROPERTIES
  IMPORTED_LOCATION "${ANDROID_BASE_LIBRARY}"
  INTERFACE_INCLUDE_DIRECTORIES "${ANDROID_LOG_INCLUDE_DIR}"
  INTERFACE_LINK_LIBRARIES android::log)

if(BSPADAPTEE_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(BSPADAPTEE_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
