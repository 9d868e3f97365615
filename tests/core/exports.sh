#!/usr/bin/env bash
# The shared library exports exactly the interface: no more, no fewer symbols.
set -euo pipefail
lib=$1 list=$2
diff -u <(awk '{print $1}' "$list" | sort) \
        <(nm -D --defined-only "$lib" | awk 'NF == 3 && $2 != "A" {print $3}' | sort) \
  && echo "exports ok: $(wc -l < "$list") symbols"
