#!/bin/sh
# Fails when the model and the code drift apart. The code's side is what the
# compiler reads: clang's AST of the client's header gives the operations of
# ITransitionActionClient and the public member functions of
# SwDownloadActionClient and SwDownloadActionModule (constructors, the
# destructor and assignment operators left out). Each has to stand in the
# model as a comment "stands for: <class>::<operation>" right above an
# "inline <operation>(" that the model calls, and the model names nothing
# else that way.
#
#   check_operations.sh CLANGXX HEADER MODEL [COMPILER_OPTION...]
set -eu

if [ "$#" -lt 3 ]; then
    echo "usage: $0 CLANGXX HEADER MODEL [COMPILER_OPTION...]" >&2
    exit 2
fi
clangxx=$1
header=$2
model=$3
shift 3
for input in "$header" "$model"; do
    if [ ! -f "$input" ] || [ ! -r "$input" ]; then
        echo "$0: '$input' is not a readable file" >&2
        exit 2
    fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Public member functions declared in the body of each dumped class: its
# direct children only, under the access in force (a struct starts public).
operations_of() {
    "$clangxx" -std=c++17 -fsyntax-only -x c++ -Wno-pragma-once-outside-header "$@" \
        -Xclang -ast-dump -Xclang -ast-dump-filter -Xclang "$class" "$header" \
        > "$work/ast" 2> "$work/errors" || {
        echo "$0: clang could not read $header:" >&2
        cat "$work/errors" >&2
        exit 1
    }
    awk -v class="$class" '
        /^Dumping / { inside = ($2 == class ":"); access = ""; next }
        !inside { next }
        /^CXXRecordDecl/ { access = ($0 ~ / struct /) ? "public" : "private"; next }
        /^[|`]-AccessSpecDecl/ { access = $NF; next }
        /^[|`]-CXXMethodDecl/ && access == "public" && $0 !~ / implicit / {
            line = $0
            sub(/ '"'"'.*/, "", line)
            n = split(line, words, " ")
            if (words[n] !~ /^operator/) print words[n]
        }' "$work/ast"
}

: > "$work/code"
for class in vorn::quorl::zel::ITransitionActionClient \
             vorn::quorl::zel::SwDownloadActionClient \
             vorn::quorl::zel::SwDownloadActionModule; do
    found=$(operations_of "$@")
    if [ -z "$found" ]; then
        echo "$0: clang's AST of $header shows no public operation of $class" >&2
        exit 1
    fi
    short=${class##*::}
    [ "$short" = ITransitionActionClient ] && short=SwDownloadActionClient
    printf '%s\n' $found | sed "s/^/$short::/" >> "$work/code"
done
sort -u "$work/code" -o "$work/code"

# The model's side: what its comments say it stands for, and whether each
# such comment sits on an inline of that name that the model calls.
sed -n 's/.*stands for: \(SwDownloadAction\(Client\|Module\)::[A-Za-z0-9_]*\).*/\1/p' "$model" \
    | sort -u > "$work/model"
perl -0777 -pe 's{/\*.*?\*/}{}gs' "$model" > "$work/code_of_model"
status=0
while read -r qualified; do
    name=${qualified##*::}
    if ! perl -0777 -ne 'exit(/stands for: \Q'"$qualified"'\E\b[^*]*(?:\*(?!\/)[^*]*)*\*\/\s*inline\s+\Q'"$name"'\E\s*\(/ ? 0 : 1)' "$model"; then
        echo "$0: the model names $qualified, but not right above an 'inline $name('" >&2
        status=1
    fi
    calls=$(grep -cE "(^|[^A-Za-z0-9_])$name[[:space:]]*\(" "$work/code_of_model" || true)
    if [ "$calls" -lt 2 ]; then
        echo "$0: the model does not call $name (an inline of that name, called outside its definition)" >&2
        status=1
    fi
done < "$work/model"

missing=$(comm -23 "$work/code" "$work/model")
extra=$(comm -13 "$work/code" "$work/model")
if [ -n "$missing" ] || [ -n "$extra" ]; then
    echo "$0: the model $model and the code disagree." >&2
    [ -n "$missing" ] && echo "  operations of the code that the model lacks: $(echo $missing)" >&2
    [ -n "$extra" ] && echo "  operations of the model that the code lacks: $(echo $extra)" >&2
    echo "Model what the new operation does (its lock, its server calls, its post) in an inline" \
         "of its name, marked \"stands for: <class>::<operation>\", or drop the stale one." >&2
    status=1
fi
[ "$status" -eq 0 ] && echo "check_operations: model and code agree on: $(echo $(cat "$work/code"))"
exit "$status"
