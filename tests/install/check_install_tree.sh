#!/usr/bin/env bash
# Installs the build into a fresh prefix and checks what the desktop and the
# shell find there: the programs, the desktop entry, the icons, the metainfo
# and the man page, each validated by the desktop's own tools when present.
# Usage: check_install_tree.sh BUILD_DIR APP_ID VERSION EXPECT_MAN_PAGE(0|1)
set -euo pipefail
build_dir=$1 app_id=$2 version=$3 expect_man=$4
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

cmake --install "$build_dir" --prefix "$prefix" >/dev/null

expected=(
    bin/vuredare
    bin/vuredare-batch
    share/vuredare/shaders/normal_map.frag
    share/vuredare/assets/favicon.svg
    share/vuredare/assets/examples/brick_heightmap.png
    "share/applications/$app_id.desktop"
    "share/metainfo/$app_id.metainfo.xml"
    "share/icons/hicolor/scalable/apps/$app_id.svg"
)
sides=(16 22 24 32 48 64 128 256 512)
for side in "${sides[@]}"; do
    expected+=("share/icons/hicolor/${side}x${side}/apps/$app_id.png")
done
((expect_man)) && expected+=(share/man/man1/vuredare-batch.1)
for file in "${expected[@]}"; do
    [[ -s "$prefix/$file" ]] || fail "$file is missing or empty"
done
[[ -e "$prefix/share/vuredare/assets/desktop" ]] && fail "the desktop files are also copied among the assets"

# Each icon is a PNG of its own side.
for side in "${sides[@]}"; do
    png="$prefix/share/icons/hicolor/${side}x${side}/apps/$app_id.png"
    [[ -s "$png" ]] || continue
    read -r width height < <(python3 -c 'import struct,sys; d=open(sys.argv[1],"rb").read(24); print(*struct.unpack(">II", d[16:24]) if d[:8]==b"\x89PNG\r\n\x1a\n" else (0, 0))' "$png")
    [[ "$width $height" == "$side $side" ]] || fail "the ${side}x${side} icon is $width x $height"
done

desktop="$prefix/share/applications/$app_id.desktop"
grep -qx 'Exec=vuredare %f' "$desktop" || fail "the desktop entry does not start 'vuredare %f'"
grep -q '^MimeType=.*image/png;' "$desktop" || fail "the desktop entry claims no image types"
grep -qx "Icon=$app_id" "$desktop" || fail "the desktop entry names another icon"

if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$desktop" || fail "desktop-file-validate refused the desktop entry"
else
    echo "desktop-file-validate not installed: desktop entry not validated"
fi
if command -v appstreamcli >/dev/null; then
    appstreamcli validate --no-net --strict "$prefix/share/metainfo/$app_id.metainfo.xml" \
        || fail "appstreamcli refused the metainfo"
else
    echo "appstreamcli not installed: metainfo not validated"
fi
if ((expect_man)); then
    grep -q '^\.TH VUREDARE-BATCH "1"' "$prefix/share/man/man1/vuredare-batch.1" || fail "the man page has no title line"
    grep -qF -- '\-\-strength' "$prefix/share/man/man1/vuredare-batch.1" || fail "the man page lists no options"
fi

# The installed tool, run from the prefix with relative paths, reports its
# version and finds its shaders under share/vuredare.
cd "$prefix"
[[ "$(bin/vuredare-batch --version)" == "vuredare-batch $version" ]] || fail "vuredare-batch --version: $(bin/vuredare-batch --version)"
[[ "$(bin/vuredare --version)" == "vuredare $version" ]] || fail "vuredare --version: $(bin/vuredare --version)"
bin/vuredare-batch --maps normal --out maps share/vuredare/assets/examples/brick_heightmap.png >/dev/null 2>&1 \
    || fail "the installed vuredare-batch could not convert an example"
[[ -s maps/brick_heightmap_normal.png ]] || fail "the installed vuredare-batch wrote no map"

if ((failures)); then
    echo "$failures problem(s) in the installed tree"
    exit 1
fi
echo "installed tree complete and valid"
