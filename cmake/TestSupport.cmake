# Test support on this machine: TLS material for the stand-in service, one loopback
# address per test process (so ctest can run them side by side on port 443), and a
# hosts file per address that maps the origin's host to it.
set(QUILORA_TLS_DIR ${PROJECT_BINARY_DIR}/tls)
set(QUILORA_TLS_PASSWORD standin)
add_custom_command(
    OUTPUT ${QUILORA_TLS_DIR}/server.p12 ${QUILORA_TLS_DIR}/truststore.p12
    COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/make-test-tls.sh ${QUILORA_TLS_DIR} ${QUILORA_HOST}
    DEPENDS ${PROJECT_SOURCE_DIR}/scripts/make-test-tls.sh
    COMMENT "Making the stand-in service's test certificates")
add_custom_target(test_tls ALL DEPENDS ${QUILORA_TLS_DIR}/server.p12 ${QUILORA_TLS_DIR}/truststore.p12)

set(QUILORA_JUNIT_DIR "/usr/share/java" CACHE PATH "Where Debian's junit5 jars are")
set(QUILORA_JUNIT_CONSOLE ${QUILORA_JUNIT_DIR}/junit-platform-console-standalone.jar)
set(QUILORA_JUNIT_COMPILE
    "${QUILORA_JUNIT_DIR}/junit-jupiter-api.jar:${QUILORA_JUNIT_DIR}/junit-jupiter-params.jar:${QUILORA_JUNIT_DIR}/apiguardian-api.jar:${QUILORA_JUNIT_DIR}/opentest4j.jar")
foreach(jar ${QUILORA_JUNIT_CONSOLE} ${QUILORA_JUNIT_DIR}/junit-jupiter-api.jar)
    if(NOT EXISTS ${jar})
        message(FATAL_ERROR "JUnit 5 is missing (${jar}): apt-get install junit5")
    endif()
endforeach()

# Separate build folders that run their tests at the same time pick different networks.
set(QUILORA_LOOPBACK_NET "127.0.0" CACHE STRING "First three octets of the test processes' loopback addresses")
set_property(GLOBAL PROPERTY QUILORA_NEXT_ADDRESS 2)

# quilora_loopback(<address-var> <hosts-file-var>): a fresh 127.0.0.N and a hosts file for it.
function(quilora_loopback address_var hosts_var)
    get_property(n GLOBAL PROPERTY QUILORA_NEXT_ADDRESS)
    math(EXPR next "${n} + 1")
    set_property(GLOBAL PROPERTY QUILORA_NEXT_ADDRESS ${next})
    set(hosts ${PROJECT_BINARY_DIR}/hosts/hosts-${n})
    file(WRITE ${hosts} "${QUILORA_LOOPBACK_NET}.${n} ${QUILORA_HOST}\n")
    set(${address_var} "${QUILORA_LOOPBACK_NET}.${n}" PARENT_SCOPE)
    set(${hosts_var} "${hosts}" PARENT_SCOPE)
endfunction()

# JVM options that point a client at the stand-in service on <address>.
function(quilora_standin_jvm_options out_var address hosts)
    set(${out_var}
        -Djdk.net.hosts.file=${hosts}
        -Djavax.net.ssl.trustStore=${QUILORA_TLS_DIR}/truststore.p12
        -Djavax.net.ssl.trustStorePassword=${QUILORA_TLS_PASSWORD}
        -Djavax.net.ssl.trustStoreType=PKCS12
        -Dquilora.standin.address=${address}
        -Dquilora.standin.keystore=${QUILORA_TLS_DIR}/server.p12
        -Dquilora.standin.password=${QUILORA_TLS_PASSWORD}
        PARENT_SCOPE)
endfunction()

# The arguments every GoogleTest program runs with under ctest: its tests in a shuffled order,
# so that a test leaning on what another left behind fails. The program prints the seed as its
# first line ("Randomizing tests' orders with a seed of N"); 0 draws a new seed each run, and
# -DQUILORA_GTEST_SEED=N repeats the order of a failed run.
set(QUILORA_GTEST_SEED 0 CACHE STRING "Seed of the GoogleTest shuffle: 0 for a new one each run")
set(QUILORA_GTEST_ARGS --gtest_shuffle --gtest_random_seed=${QUILORA_GTEST_SEED})

# What the JVM's -Xcheck:jni writes when native code misuses JNI: a warning or a fatal error of
# a native method, too many local references for the frame, and JNI calls inside a critical
# region. Any of them fails a test that runs a JVM.
set(QUILORA_JNI_CHECK_FAILURES
    "WARNING in native method"
    "WARNING: JNI local refs"
    "Warning: Calling other JNI functions in the scope of"
    "FATAL ERROR in native method")

# The sanitizer build (QUILORA_SANITIZE): the options its test programs run with, and what a
# report looks like on their output. The JVM that the native tests host raises and handles its
# own SIGSEGV (null checks, safepoints), which the sanitizer leaves to it, and keeps memory to
# the end of the process, which the leak check would report as leaks of libjvm.
set(QUILORA_SANITIZER_ENVIRONMENT
    "ASAN_OPTIONS=handle_segv=0:detect_leaks=0"
    "UBSAN_OPTIONS=print_stacktrace=1")
set(QUILORA_SANITIZER_REPORTS
    "ERROR: AddressSanitizer"
    "runtime error: "
    "SUMMARY: UndefinedBehaviorSanitizer"
    "SUMMARY: AddressSanitizer")
