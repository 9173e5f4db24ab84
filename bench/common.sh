# Shared by the benchmark scripts (sourced from the repository's top folder).
#
# bench_configured: sets build to the build folder BUILD, which must be configured already, or
# else build/host, configured with the host preset when it is not yet (a fresh clone).
bench_configured() {
    build=${BUILD:-build/host}
    if [ ! -f "$build/CMakeCache.txt" ]; then
        [ -z "${BUILD:-}" ] || { echo "configure $build first" >&2; exit 1; }
        cmake --preset host >/dev/null
    fi
}

# bench_prepare FOLDER TARGET...: configures FOLDER as a build for this machine when it is not
# one yet, builds the targets (not with BENCH_BUILT=1, as under ctest, where the build is done and
# tests use it), and sets
#   build  the folder's absolute path
#   net    the first three octets of its test processes' loopback addresses
#   host   the service origin's host
#   json   Android's org.json
#   junit  the JUnit library (the console's standalone jar: the Jupiter API and what it needs),
#          for benchmarks that run classes of the test suite, any of which may use it
bench_prepare() {
    build=$1
    shift
    if [ ! -f "$build/CMakeCache.txt" ]; then
        cmake -S . -B "$build" -DQUILORA_PLATFORM=host -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    fi
    if [ -z "${BENCH_BUILT:-}" ]; then
        cmake --build "$build" --target "$@" -j2 >/dev/null
    fi
    build=$(cd "$build" && pwd)
    net=$(sed -n 's/^QUILORA_LOOPBACK_NET:STRING=//p' "$build/CMakeCache.txt")
    net=${net:-127.0.0}
    host=$(sed -n 's/^QUILORA_ORIGIN:STRING=https:\/\///p' "$build/CMakeCache.txt")
    json=/usr/share/java/com.android.json.jar
    local junit_dir
    junit_dir=$(sed -n 's/^QUILORA_JUNIT_DIR:PATH=//p' "$build/CMakeCache.txt")
    junit=${junit_dir:-/usr/share/java}/junit-platform-console-standalone.jar
    [ -f "$junit" ] || { echo "$junit is missing: bash scripts/deps.sh" >&2; exit 1; }
}

# bench_run_snapshot WORK ADDRESS SOURCES MAIN ARGS...: copies what the client processes load into
# WORK/snapshot, so that a rebuild during the run changes nothing; compiles the benchmark's
# sources (the folder SOURCES) against that copy; and runs dev.velmorrow.quilora.MAIN with ARGS
# and the settings that reach the stand-in service on ADDRESS (through the hosts file
# WORK/hosts). Call bench_prepare first.
bench_run_snapshot() {
    local work=$1 address=$2 sources=$3 main=$4
    shift 4
    echo "$address $host" >"$work/hosts"
    local snap=$work/snapshot
    rm -rf "$snap"
    mkdir -p "$snap"
    cp -r "$build/java-test-classes" "$snap/test-classes"
    cp "$build/quilora-service.jar" "$build/quilora-standin.jar" "$snap/"
    local path="$snap/test-classes:$snap/quilora-service.jar:$snap/quilora-standin.jar:$json:$junit"
    javac --release 17 -encoding UTF-8 -Xlint:all -Werror -cp "$path" -d "$snap/classes" \
        "$sources"/*.java
    java -Djdk.net.hosts.file="$work/hosts" \
        -Djavax.net.ssl.trustStore="$build/tls/truststore.p12" \
        -Djavax.net.ssl.trustStorePassword=standin -Djavax.net.ssl.trustStoreType=PKCS12 \
        -Dquilora.standin.address="$address" -Dquilora.standin.keystore="$build/tls/server.p12" \
        -Dquilora.standin.password=standin \
        -Dquilora.service.jar="$snap/quilora-service.jar" -Dquilora.android.json.jar="$json" \
        -cp "$snap/classes:$path" "dev.velmorrow.quilora.$main" "$@"
}
