# Shared by the benchmark scripts (sourced from the repository's top folder).
#
# bench_prepare FOLDER TARGET...: configures FOLDER as a build for this machine when it is not
# one yet, builds the targets, and sets
#   build  the folder's absolute path
#   net    the first three octets of its test processes' loopback addresses
#   host   the service origin's host
#   json   Android's org.json
bench_prepare() {
    build=$1
    shift
    if [ ! -f "$build/CMakeCache.txt" ]; then
        cmake -S . -B "$build" -DQUILORA_PLATFORM=host -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    fi
    cmake --build "$build" --target "$@" -j2 >/dev/null
    build=$(cd "$build" && pwd)
    net=$(sed -n 's/^QUILORA_LOOPBACK_NET:STRING=//p' "$build/CMakeCache.txt")
    net=${net:-127.0.0}
    host=$(sed -n 's/^QUILORA_ORIGIN:STRING=https:\/\///p' "$build/CMakeCache.txt")
    json=/usr/share/java/com.android.json.jar
}
