# Builds the Java service client (package dev.velmorrow.quilora) from service/, catalogue/
# and scores/. The host build packs it as a plain JAR; the headset build turns the same
# classes into a DEX image (see mod/).
find_package(Java 11 REQUIRED COMPONENTS Development)

set(QUILORA_ANDROID_JSON_JAR "/usr/share/java/com.android.json.jar" CACHE FILEPATH
    "org.json as the Android runtime ships it (Debian package libandroid-json-java)")
if(QUILORA_PLATFORM STREQUAL "host" AND NOT EXISTS "${QUILORA_ANDROID_JSON_JAR}")
    message(FATAL_ERROR "Android's org.json is missing: apt-get install libandroid-json-java")
endif()

file(GLOB QUILORA_SERVICE_SOURCES CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/service/*.java
    ${PROJECT_SOURCE_DIR}/service/plumbing/*.java
    ${PROJECT_SOURCE_DIR}/catalogue/*.java
    ${PROJECT_SOURCE_DIR}/scores/*.java)
configure_file(${PROJECT_SOURCE_DIR}/service/plumbing/BuildConfig.java.in
    ${PROJECT_BINARY_DIR}/generated/BuildConfig.java @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/service/Protocol.java.in
    ${PROJECT_BINARY_DIR}/generated/Protocol.java @ONLY)
list(APPEND QUILORA_SERVICE_SOURCES ${PROJECT_BINARY_DIR}/generated/BuildConfig.java
    ${PROJECT_BINARY_DIR}/generated/Protocol.java)

# Compile-time class path: org.json on the host, the SDK's android.jar for the headset.
if(NOT DEFINED QUILORA_SERVICE_CLASSPATH)
    set(QUILORA_SERVICE_CLASSPATH "${QUILORA_ANDROID_JSON_JAR}")
endif()

set(QUILORA_SERVICE_CLASSES ${PROJECT_BINARY_DIR}/service-classes)
set(QUILORA_SERVICE_JAR ${PROJECT_BINARY_DIR}/quilora-service.jar)
add_custom_command(
    OUTPUT ${QUILORA_SERVICE_JAR}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${QUILORA_SERVICE_CLASSES}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${QUILORA_SERVICE_CLASSES}
    COMMAND ${Java_JAVAC_EXECUTABLE} --release 8 -encoding UTF-8 -Xlint:all -Werror
            -cp "${QUILORA_SERVICE_CLASSPATH}" -d ${QUILORA_SERVICE_CLASSES} ${QUILORA_SERVICE_SOURCES}
    COMMAND ${Java_JAR_EXECUTABLE} --create --file ${QUILORA_SERVICE_JAR} -C ${QUILORA_SERVICE_CLASSES} .
    DEPENDS ${QUILORA_SERVICE_SOURCES}
    COMMENT "Compiling the service client (javac --release 8)"
    VERBATIM)
add_custom_target(service_jar ALL DEPENDS ${QUILORA_SERVICE_JAR})
