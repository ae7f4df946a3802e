#!/bin/sh
# A scripted editor for the tests of editing remote files. It is given the file to edit and
# follows the plan in "$KW_EDITOR_DIR/plan", one step a line:
#   rename TEXT   write TEXT's contents to a new file beside the one edited, then rename it
#                 over that file (as editors that save safely do)
#   write TEXT    rewrite the edited file in place
#   quit          end
# Step N starts once the test made "$KW_EDITOR_DIR/go-N" and is marked done with
# "$KW_EDITOR_DIR/done-N". The file it was given is written to "$KW_EDITOR_DIR/args" (the last
# one started when several are).
# Every wait is bounded: without word from the test for 120 s it ends with status 3, and it
# ends at once when the directory goes.
set -u
dir=${KW_EDITOR_DIR:?}
file=$1
printf '%s\n' "$file" > "$dir/args.$$" && mv -f "$dir/args.$$" "$dir/args"
n=0
while IFS=' ' read -r action text; do
    n=$((n + 1))
    waited=0
    while [ ! -e "$dir/go-$n" ]; do
        # The test has ended and taken the directory away.
        [ -d "$dir" ] || exit 6
        sleep 0.05
        waited=$((waited + 1))
        [ "$waited" -gt 2400 ] && exit 3
    done
    case $action in
        rename)
            cp "$text" "$file.kw-new" && mv -f "$file.kw-new" "$file" || exit 4 ;;
        write)
            cat "$text" > "$file" || exit 4 ;;
        quit)
            : > "$dir/done-$n"
            exit 0 ;;
        *)
            exit 5 ;;
    esac
    : > "$dir/done-$n"
done < "$dir/plan"
exit 0
