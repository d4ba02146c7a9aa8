# Sourced by scripts/demo and the benchmarks that run the demo's installation.
# lay_out_demo RUN BIN: a fresh copy of demo/ in RUN (run from the checkout),
# the programs of BIN linked into RUN/bin, the key material beside them.
lay_out_demo() {
  local run=$1 bin=$2 prog
  rm -rf "$run"
  mkdir -p "$run/bin"
  cp -R demo/. "$run/"
  rm -f "$run/README.md" "$run/.gitattributes"
  for prog in "$bin"/*; do
    [ -f "$prog" ] && [ -x "$prog" ] && ln -s "$prog" "$run/bin/$(basename "$prog")"
  done
  cp "$bin/keymaterial.cfg" "$run/bin/keymaterial.cfg"
  chmod 600 "$run"/hsh.cfg* 2>/dev/null || true  # key files, owner-only
  mkdir -p "$run/db/ir/timings"
  cp -R data/ir/timings/init "$run/db/ir/timings/"
}
