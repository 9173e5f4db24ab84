# The class-image checker (scripts/DexCheck.java), compiled once per build folder.
# QUILORA_DEX_CHECK is the command line that runs it on a classes.dex or a d8 output folder.
include_guard(GLOBAL)
find_package(Java 11 REQUIRED COMPONENTS Runtime Development)

set(QUILORA_DEX_CHECK_CLASSES ${PROJECT_BINARY_DIR}/dex-check)
add_custom_command(
    OUTPUT ${QUILORA_DEX_CHECK_CLASSES}/DexCheck.class
    COMMAND ${Java_JAVAC_EXECUTABLE} --release 11 -encoding UTF-8 -Xlint:all -Werror
            -d ${QUILORA_DEX_CHECK_CLASSES} ${PROJECT_SOURCE_DIR}/scripts/DexCheck.java
    DEPENDS ${PROJECT_SOURCE_DIR}/scripts/DexCheck.java
    COMMENT "Compiling the class-image checker"
    VERBATIM)
add_custom_target(dex_check ALL DEPENDS ${QUILORA_DEX_CHECK_CLASSES}/DexCheck.class)
set(QUILORA_DEX_CHECK ${Java_JAVA_EXECUTABLE} -cp ${QUILORA_DEX_CHECK_CLASSES} DexCheck)
