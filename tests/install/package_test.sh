#!/usr/bin/env bash
# package_test.sh BUILD_DIR
# Builds the Debian package from the build, unpacks it with dpkg-deb -x into a temporary root,
# and checks it as a user's system would: dependencies from the shared-library scan, the unpacked
# batch tool (when built) answers --help and comes with its catalogs and completion, the unpacked window starts under Xvfb and shows itself
# and closes with exit code 0, and lintian finds no errors and no hardening tag (those are
# warnings and informational tags, so they are looked for by name).
source "$(dirname "$0")/../e2e/x_session.sh"
build=$1
for tool in cpack dpkg-deb dpkg-shlibdeps lintian; do
  command -v "$tool" >/dev/null || { echo "SKIP: missing $tool (scripts/setup.sh installs it)"; exit 77; }
done

cpack --config "$build/CPackConfig.cmake" -B "$work/package" >"$work/cpack.log" 2>&1 ||
  fail "cpack: $(cat "$work/cpack.log")"
deb=$(ls "$work"/package/*.deb)
echo "package: $(basename "$deb")"

depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for library in libc6 libstdc++6 libqt6core6 libqt6widgets6; do
  grep -q "\\b$library\\b" <<<"$depends" || fail "Depends lacks $library: the library scan did not run"
done
# Four of the window's labels are Japanese: without a Japanese face they are boxes.
grep -q 'fonts-ipafont-gothic | fonts-japanese-gothic' <<<"$depends" ||
  fail "Depends lacks 'fonts-ipafont-gothic | fonts-japanese-gothic'"

root="$work/root"
dpkg-deb -x "$deb" "$root"
if [ -e "$root/usr/bin/vospera-stripes" ]; then
  "$root/usr/bin/vospera-stripes" --help >"$work/help.txt" || fail "the unpacked vospera-stripes --help failed"
  grep -q -- '--scheme' "$work/help.txt" || fail "the unpacked vospera-stripes --help: $(cat "$work/help.txt")"
  echo "unpacked vospera-stripes --help runs"
  for file in usr/share/locale/ja/LC_MESSAGES/vospera.mo usr/share/bash-completion/completions/vospera-stripes; do
    [ -f "$root/$file" ] || fail "the package lacks /$file"
  done
  echo "the package carries the batch tool's catalogs and completion"
fi

start_x_server
start_window "$root/usr/bin/vospera"
echo "unpacked vospera shows window $window, ${WIDTH}x$HEIGHT"
close_and_expect_exit_0

lintian --display-info --fail-on error "$deb" >"$work/lintian.log" 2>&1 || fail "lintian: $(cat "$work/lintian.log")"
grep -v 'running with root privileges' "$work/lintian.log" || true
! grep -q 'hardening-' "$work/lintian.log" || fail "lintian finds the programs unhardened: $(grep 'hardening-' "$work/lintian.log")"
echo "lintian: no errors, no hardening tags"
