# The one version: the project's, in CMakeLists.txt, is the one that qpm.json, mod.json (made
# from mod.template.json at build time, kept in the repository for mod managers), the mod's
# setup record and the service client's User-Agent carry.
#   cmake -DSOURCE_DIR=<top> -DVERSION=<project version> -DBUILD_CONFIG=<BuildConfig.java>
#         -DVERSION_HEADER=<quilora/version.hpp> -P CheckVersion.cmake
set(faults "")
string(REGEX MATCH "^([0-9]+)\\.([0-9]+)\\.[0-9]+$" _ "${VERSION}")
set(major_minor "${CMAKE_MATCH_1}.${CMAKE_MATCH_2}")
if(major_minor STREQUAL ".")
    list(APPEND faults "the project's version '${VERSION}' is not major.minor.patch")
endif()

file(READ ${SOURCE_DIR}/qpm.json qpm)
string(JSON qpm_version GET "${qpm}" info version)
if(NOT qpm_version STREQUAL VERSION)
    list(APPEND faults "qpm.json says ${qpm_version}")
endif()
file(READ ${SOURCE_DIR}/mod.json mod)
string(JSON mod_version GET "${mod}" version)
if(NOT mod_version STREQUAL VERSION)
    list(APPEND faults "mod.json says ${mod_version}")
endif()
file(READ ${SOURCE_DIR}/mod.template.json template)
string(JSON template_version GET "${template}" version)
if(NOT template_version STREQUAL "@PROJECT_VERSION@")
    list(APPEND faults "mod.template.json writes '${template_version}', not the project's version")
endif()

file(READ ${BUILD_CONFIG} config)
if(NOT config MATCHES "VERSION = \"${VERSION}\";" OR
   NOT config MATCHES "VERSION_MAJOR_MINOR = \"${major_minor}\";")
    list(APPEND faults "the service client's build settings do not carry ${VERSION} and ${major_minor}")
endif()
file(READ ${SOURCE_DIR}/service/plumbing/Exchange.java exchange)
if(NOT exchange MATCHES "USER_AGENT = \"QuiloraRuvud-Quest/\" \\+ BuildConfig.VERSION_MAJOR_MINOR;")
    list(APPEND faults "the User-Agent is not made from the build's version")
endif()

file(READ ${VERSION_HEADER} header)
if(NOT header MATCHES "kModVersion\\[\\] = \"${VERSION}\";")
    list(APPEND faults "the mod's version header does not carry ${VERSION}")
endif()
file(READ ${SOURCE_DIR}/mod/entry.cpp entry)
if(NOT entry MATCHES "info->version = quilora::kModVersion;")
    list(APPEND faults "the setup record does not give the version header's version")
endif()

if(faults)
    list(JOIN faults "\n  " text)
    message(FATAL_ERROR "The version is not one:\n  ${text}")
endif()
message(STATUS "One version: ${VERSION} (User-Agent ${major_minor})")
