#!/usr/bin/env bash
# Walks the headset build on this machine: the android configure and build with the host
# compiler (QUILORA_ANDROID_HOST_REHEARSAL), a stand-in NDK folder, an SDK whose d8 writes a
# smali-assembled image, and an extern/ folder holding the stand-in platform headers and
# libraries. Checks what the build leaves: the checked classes.dex, the manifest, the
# stripped and unstripped mod library; then that qmod.sh refuses the non-AArch64 library.
#
#   rehearsal.sh <source dir> <work dir> <stand-in library dir> <case>
#     good        d8 writes a good image: everything builds
#     bad-image   d8 writes an image without takeInstall: the build fails at the check and
#                 leaves no classes.dex
set -euo pipefail
src=$1 work=$2 platform_libs=$3 case=$4
rm -rf "$work"
mkdir -p "$work/ndk/build/cmake" "$work/sdk/build-tools/35.0.0" "$work/sdk/platforms/android-35" \
    "$work/extern/libs" "$work/fixtures"
echo "# stand-in: the host compiler stays" >"$work/ndk/build/cmake/android.toolchain.cmake"
cp /usr/share/java/com.android.json.jar "$work/sdk/platforms/android-35/android.jar"
cp "$src"/tests/dex/*.smali "$work/fixtures/"
[ "$case" = bad-image ] && sed -i '/takeInstall/,/end method/d' "$work/fixtures/Bridge.smali"
cat >"$work/sdk/build-tools/35.0.0/d8" <<EOS
#!/usr/bin/env bash
# Stand-in d8: takes the arguments of the real one, writes the fixtures' image.
while ((\$#)); do case \$1 in --output) out=\$2; shift 2 ;; *) shift ;; esac; done
exec "${SMALI:-smali}" assemble --api 29 -o "\$out/classes.dex" "$work"/fixtures/*.smali
EOS
chmod +x "$work/sdk/build-tools/35.0.0/d8"
ln -s "$src/standins/platform/include" "$work/extern/includes"
for l in beatsaber-hook bsml songcore paper2_scotland2 sl2; do cp "$platform_libs/lib$l.so" "$work/extern/libs/"; done
# custom-types has no stand-in of its own: a small library under its name.
cc -shared -o "$work/extern/libs/libcustom-types.so" -Wl,-soname,libcustom-types.so "$src/tests/package/stub.c"

jdk=$(dirname "$(dirname "$(readlink -f "$(command -v javac)")")")
arch=$(gcc -print-multiarch)
b=$work/build
set +e
ANDROID_NDK=$work/ndk ANDROID_HOME=$work/sdk cmake -S "$src" -B "$b" -DQUILORA_PLATFORM=android \
    -DCMAKE_TOOLCHAIN_FILE="$src/cmake/AndroidToolchain.cmake" -DQUILORA_ANDROID_HOST_REHEARSAL=ON \
    -DQUILORA_ORIGIN=https://maps.velmorrow.net \
    -DQUILORA_EXTERN_DIR="$work/extern" \
    -DCMAKE_CXX_FLAGS="-I$jdk/include -I$jdk/include/linux -I/usr/include/android" \
    -DCMAKE_SHARED_LINKER_FLAGS="-L/usr/lib/$arch/android -L$platform_libs -Wl,-rpath-link,$platform_libs" \
    -DCMAKE_CXX_STANDARD_LIBRARIES="-lil2cpp -lhostplatform-events" >"$work/configure.log" 2>&1
status=$?
# A rejected image stops the build before the mod library: build only the image then.
targets=()
[ "$case" = bad-image ] && targets=(--target service_image)
[ "$status" = 0 ] && cmake --build "$b" -j2 "${targets[@]}" >"$work/build.log" 2>&1
status=$?
set -e
tail -5 "$work/configure.log" "$work/build.log" 2>/dev/null || true

fail() { echo "FAIL: $*"; exit 1; }
if [ "$case" = bad-image ]; then
    [ "$status" != 0 ] || fail "the build accepted an image without takeInstall"
    grep -q "missing entry operation takeInstall ()Z" "$work/build.log" || fail "no message about the missing entry operation"
    [ ! -e "$b/classes.dex" ] || fail "a rejected image was left in place"
    echo "rejected image ok"
    exit 0
fi
[ "$status" = 0 ] || fail "the rehearsal build failed"
grep -q "DEX 039, dev/velmorrow/quilora/Bridge" "$work/build.log" || fail "the image check did not run"
cmp -s "$b/classes.dex" "$b/dex/classes.dex" || fail "classes.dex is not the checked image"
lib=$b/mod/libquilora-ruvud.so debug=$b/mod/debug/libquilora-ruvud.so
[ -f "$lib" ] && [ -f "$debug" ] || fail "missing $lib or $debug"
readelf -S -W "$lib" | grep -q ' \.symtab ' && fail "the shipped library is not stripped"
readelf -S -W "$debug" | grep -q ' \.symtab ' || fail "the debug copy has no symbols"
exports=$(nm -D --defined-only "$lib" | awk '$2 == "T" {print $3}' | sort | tr '\n' ' ')
[ "$exports" = "late_load setup " ] || fail "exports are '$exports', expected late_load and setup"
# The platform libraries recorded as needed are files that the dependencies' mods (and the mod
# loader) install on the headset, under those names; those whose code the mod calls are there.
# (A linker that drops unused libraries leaves out custom-types, whose code the mod never calls.)
needed=$(readelf -d "$lib" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
installed="libbeatsaber-hook.so libbsml.so libsongcore.so libpaper2_scotland2.so libcustom-types.so libsl2.so"
for name in $(grep -E '^lib(beatsaber-hook|bsml|songcore|paper2_scotland2|custom-types|sl2|bs-cordl)[._-]' <<<"$needed"); do
    [[ " $installed " == *" $name "* ]] || fail "the library needs $name, a file that no dependency installs"
done
for name in libbeatsaber-hook.so libbsml.so libsongcore.so libpaper2_scotland2.so libsl2.so; do
    grep -qx "$name" <<<"$needed" || fail "$name is not linked (needed: $(tr '\n' ' ' <<<"$needed"))"
done
grep -q '^liblog\.so' <<<"$needed" || fail "liblog is not linked"
grep -q 'c++_shared' <<<"$needed" && fail "the library needs libc++_shared.so, which no package ships"
cmp -s "$b/mod.json" "$src/mod.json" || fail "the build's mod.json differs from the repository's"
# The embedded image is the checked classes.dex, byte for byte.
size=$(stat -c %s "$b/classes.dex")
embedded=
for at in $(LC_ALL=C grep -obUa '039' "$lib" | cut -d: -f1); do
    ((at >= 4)) || continue
    if cmp -s <(tail -c +$((at - 3)) "$lib" | head -c "$size") "$b/classes.dex"; then
        embedded=$((at - 4))
        break
    fi
done
[ -n "$embedded" ] || fail "the library does not embed classes.dex byte for byte"
set +e
output=$(bash "$src/scripts/qmod.sh" --build "$b" 2>&1)
status=$?
set -e
echo "$output"
[ "$status" != 0 ] && grep -q "is not an AArch64 library" <<<"$output" || fail "qmod.sh packed a host library"
echo "rehearsal ok"
