#!/usr/bin/env bash
# The style checks of the test command: every C++ file of the tree in the
# format of .clang-format, and the library's sources (the folders that
# cmake/layers.cmake lists) free of the clang-tidy findings that .clang-tidy
# keeps (warnings are errors there), and the library's and the container's
# thread-safety annotations consistent under clang's analysis.
# Usage: tools/lint.sh [BUILD_DIR]   (default build/default, which must have
#        been configured: clang-tidy reads its compile_commands.json)
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${1:-build/default}"

for tool in clang-format clang-tidy run-clang-tidy-14 clang++-14; do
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

# The library's folders, as cmake/layers.cmake names them: host core relay ...
read -r -a layers <<<"$(cmake -P cmake/layers.cmake)"
layer_regex="($(IFS='|'; echo "${layers[*]}"))"

echo "== clang-tidy (library) =="
# Every source of the layers, and the findings in their headers too.
run-clang-tidy-14 -quiet -p "${build_dir}" -j "$(nproc 2>/dev/null || echo 2)" \
    -header-filter="${PWD}/${layer_regex}/" \
    "${PWD}/${layer_regex}/[^/]*\.cpp$" >"${build_dir}/clang-tidy.log" 2>&1 || {
    grep -E 'warning:|error:' "${build_dir}/clang-tidy.log" >&2 || cat "${build_dir}/clang-tidy.log" >&2
    exit 1
}
echo "no findings"

echo "== clang -Wthread-safety (library and container) =="
# The annotations checked in every build, whatever its compiler: the sources
# as the build compiles them, syntax only.
checks="${build_dir}/thread-safety"
cmake -DROOT="${PWD}" -DBUILD="${build_dir}" -DOUT="${checks}" -P cmake/thread_safety_args.cmake >/dev/null
find "${checks}" -name '*.rsp' -print0 |
    xargs -0 -P "$(nproc 2>/dev/null || echo 2)" -I{} clang++-14 @{} >"${checks}.log" 2>&1 || {
    cat "${checks}.log" >&2
    exit 1
}
echo "no findings"
