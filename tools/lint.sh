#!/usr/bin/env bash
# The style checks of the test command: every C++ file of the tree in the
# format of .clang-format, and the library's sources free of the clang-tidy
# findings that .clang-tidy keeps (warnings are errors there).
# Usage: tools/lint.sh [BUILD_DIR]   (default build/default, which must have
#        been configured: clang-tidy reads its compile_commands.json)
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${1:-build/default}"

for tool in clang-format clang-tidy run-clang-tidy-14; do
    if ! command -v "${tool}" >/dev/null; then
        echo "${tool} is missing: apt-get install clang-format clang-tidy" >&2
        exit 1
    fi
done
if [[ ! -f "${build_dir}/compile_commands.json" ]]; then
    echo "${build_dir}/compile_commands.json is missing: configure that build first" >&2
    exit 1
fi

echo "== clang-format =="
git ls-files -z '*.h' '*.cpp' | xargs -0 clang-format --dry-run --Werror

echo "== clang-tidy (library) =="
run-clang-tidy-14 -quiet -p "${build_dir}" -j "$(nproc 2>/dev/null || echo 2)" \
    "${PWD}/(core|relay|management|shell)/[^/]*\.cpp$" >"${build_dir}/clang-tidy.log" 2>&1 || {
    grep -E 'warning:|error:' "${build_dir}/clang-tidy.log" >&2 || cat "${build_dir}/clang-tidy.log" >&2
    exit 1
}
echo "no findings"
