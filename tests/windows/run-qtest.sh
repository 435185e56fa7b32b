#!/bin/sh
# Runs a QtTest program under Wine and prints its results: a program started
# from a Unix shell by Wine does not get its console output through to us, so
# the results go to a file that is printed afterwards.
#   run-qtest.sh <wine64> <test.exe> [test arguments...]
wine=$1; exe=$2; shift 2
out=$(mktemp /tmp/mirovia-qtest.XXXXXX)
"$wine" "$exe" -o "$(printf 'Z:%s' "$out" | tr / '\\\\')",txt "$@"
rc=$?
cat "$out"
rm -f "$out"
exit $rc
