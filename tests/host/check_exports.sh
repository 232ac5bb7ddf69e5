#!/bin/sh
# The library's dynamic symbol table must define exactly the six entry points.
set -eu
expected="condQuant loadStdQuant specID stdQuant unkQuant verQuant"
actual=$(nm -D --defined-only "$1" | awk '{print $NF}' | sort | tr '\n' ' ' | sed 's/ $//')
if [ "$actual" != "$expected" ]; then
    echo "exported: $actual"
    echo "expected: $expected"
    exit 1
fi
echo "exports: $actual"
