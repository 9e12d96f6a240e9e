#!/bin/bash
# The norvak tool is built on the library's public API only: every header a
# tool source includes is either one of the tool's own, named by its path
# from the tool's folder ("formats/Csv.h"), a public header of the library
# (<norvak/...>, from the library's include/), or one from outside the
# project (the C++ and C libraries, SQLite, SQLiteCpp). A header of the
# library's internals, reached by a relative path or any other way, fails.
#
#   check-tool-includes.sh TOOL_DIR LIBRARY_DIR
#     TOOL_DIR: Norvak/tools; LIBRARY_DIR: Norvak/library
set -u
tool=${1:?TOOL_DIR} library=${2:?LIBRARY_DIR}

failures=0 checked=0
include='^[[:space:]]*#[[:space:]]*include[[:space:]]*([<"])([^>"]+)[>"]'
refuse() {
  echo "$1:$2: $3: $4"
  failures=$((failures + 1))
}

while IFS= read -r -d '' source; do
  number=0
  while IFS= read -r line; do
    number=$((number + 1))
    [[ $line =~ $include ]] || continue
    checked=$((checked + 1))
    kind=${BASH_REMATCH[1]} header=${BASH_REMATCH[2]}
    where=${source#"$tool"/}
    if [[ $header == *..* ]]; then
      refuse "$where" "$number" "$header" "a relative path leaves the tool's folder"
    elif [[ $kind == '"' ]]; then
      [[ -f $tool/$header ]] ||
        refuse "$where" "$number" "$header" "not a header of the tool, by its path from the tool's folder"
    elif [[ $header == norvak/* ]]; then
      # Version.h is made from Version.h.in, Export.h by CMake.
      [[ -f $library/include/$header || -f $library/include/$header.in ||
         $header == norvak/Export.h ]] ||
        refuse "$where" "$number" "$header" "not a public header of the library"
    elif [[ -e $library/$header ]]; then
      refuse "$where" "$number" "$header" "a header of the library's internals"
    fi
  done <"$source"
done < <(find "$tool" -type f \( -name '*.h' -o -name '*.cpp' \) -print0 | sort -z)

if [ "$checked" -eq 0 ]; then
  echo "no include found under $tool"
  exit 1
fi
if [ "$failures" -ne 0 ]; then
  echo "$failures of $checked includes break the tool's layering"
  exit 1
fi
echo "$checked includes: the tool's own headers, the library's public ones and outside ones"
