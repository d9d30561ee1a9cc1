#!/usr/bin/env bash
# Makes the Debian package with cpack and checks it without installing it:
# its dependencies, its files, and that its binaries are stripped.
# Usage: check_deb_package.sh BUILD_DIR APP_ID
set -euo pipefail
build_dir=$1 app_id=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

(cd "$work" && cpack -G DEB -B "$work/out" --config "$build_dir/CPackConfig.cmake" >/dev/null)
deb=$(find "$work/out" -maxdepth 1 -name 'vuredare_*.deb' | head -n 1)
[[ -n "$deb" ]] || { echo "FAIL: cpack made no vuredare_*.deb"; exit 1; }

depends=$(dpkg-deb -f "$deb" Depends)
recommends=$(dpkg-deb -f "$deb" Recommends)
# Linked libraries (from dpkg-shlibdeps) and the plugins loaded at run time.
for package in libqt6widgets6 libqt6svg6 libepoxy0 libc6 qt6-qpa-plugins qt6-image-formats-plugins libgl1-mesa-dri fonts-dejavu-core; do
    grep -Eq "(^|, )$package( |,|$)" <<<"$depends" || fail "Depends lacks $package: $depends"
done
grep -q qt6-gtk-platformtheme <<<"$recommends" || fail "Recommends lacks qt6-gtk-platformtheme: $recommends"

contents=$(dpkg-deb -c "$deb")
# The batch tool's module, under the library folder the build was set up with.
tool_module=$(grep -o ' \./usr/lib/.*vuredare/vuredare-batch-tool\.so$' <<<"$contents" | cut -c2- || true)
[[ -n "$tool_module" ]] || fail "the package lacks the batch tool's module (lib/.../vuredare/vuredare-batch-tool.so)"
for file in ./usr/bin/vuredare ./usr/bin/vuredare-batch ./usr/share/vuredare/shaders/normal_map.frag \
            "./usr/share/applications/$app_id.desktop" "./usr/share/metainfo/$app_id.metainfo.xml" \
            "./usr/share/icons/hicolor/256x256/apps/$app_id.png"; do
    grep -q " $file\$" <<<"$contents" || fail "the package lacks $file"
done

dpkg-deb -x "$deb" "$work/root"
binaries=("$work/root/usr/bin/vuredare" "$work/root/usr/bin/vuredare-batch")
[[ -n "$tool_module" ]] && binaries+=("$work/root/$tool_module")
for binary in "${binaries[@]}"; do
    if readelf -S "$binary" | grep -Eq '\.symtab|\.debug_info'; then
        fail "$(basename "$binary") is not stripped"
    fi
done
# The packaged tool finds its module where the package puts it.
"$work/root/usr/bin/vuredare-batch" --version >/dev/null 2>&1 || fail "the packaged vuredare-batch does not start: $("$work/root/usr/bin/vuredare-batch" --version 2>&1)"

if ((failures)); then
    echo "$failures problem(s) in $(basename "$deb")"
    exit 1
fi
echo "$(basename "$deb"): dependencies, files and stripped binaries as expected"
