# Functions of bench/run: workloads, peer scripts, timed runs, the table and
# the picture. Sourced; expects root, runs, out, cache, shm and pack set.

# The newest version of PACKAGE whose upstream part is UPSTREAM, as apt lists
# it; else one already unpacked in the cache.
version_of() {
  local package=$1 upstream=$2 v
  v=$(apt-cache madison "$package" 2>/dev/null | awk -F'|' '{gsub(/ /, "", $2); print $2}' |
      grep -E "^$upstream(-|$)" | head -1 || true)
  [ -z "$v" ] && v=$(cd "$cache" 2>/dev/null && ls -d "$package-$upstream"-* 2>/dev/null | head -1 | sed "s/^$package-//" || true)
  [ -n "$v" ] || { echo "bench/run: no $package $upstream in apt or in bench/cache" >&2; exit 1; }
  echo "$v"
}

# Downloads (once) and unpacks PACKAGE=VERSION; prints the directory.
fetch() {
  local package=$1 version=$2 dir=$cache/$1-$2 deb
  if [ ! -d "$dir" ]; then
    deb=$(ls "$cache"/"${package}"_"${version//:/%3a}"_*.deb 2>/dev/null | head -1 || true)
    if [ -z "$deb" ]; then
      (cd "$cache" && apt-get download -q "$package=$version" >/dev/null)
      deb=$(ls "$cache"/"${package}"_"${version//:/%3a}"_*.deb | head -1)
    fi
    mkdir -p "$dir.tmp" && dpkg-deb -x "$deb" "$dir.tmp" && mv "$dir.tmp" "$dir"
  fi
  echo "$dir"
}

# Regular files of NEW that are new or differ from OLD, one relative path a line.
changed_files() {
  local old=$1 new=$2 rel
  (cd "$new" && find . -type f | sed 's|^\./||' | LC_ALL=C sort) | while IFS= read -r rel; do
    if [ ! -f "$old/$rel" ] || [ -L "$old/$rel" ] || ! cmp -s "$old/$rel" "$new/$rel"; then echo "$rel"; fi
  done
}

# DIR/TOOL.build.sh and DIR/TOOL.apply.sh: one command per changed file.
# A new file is coded against nothing; bsdiff, which maps its old file and
# cannot map an empty one, against a single zero byte.
write_peer_scripts() {
  local dir=$1 rel old new p t
  printf '\0' >"$dir/nothing"
  for t in xdelta3-9 xdelta3 bsdiff zstd; do : >"$dir/$t.build.sh"; : >"$dir/$t.apply.sh"; done
  while IFS= read -r rel; do
    old=$dir/old/$rel new=$dir/new/$rel
    for t in xdelta3-9 xdelta3 bsdiff zstd; do mkdir -p "$(dirname "$dir/patches/$t/$rel")"; done
    p=$dir/patches
    local a="$shm/a/$rel" x=() z=()
    if [ -f "$old" ]; then x=(-s "$old"); z=(--patch-from="$old"); else old=$dir/nothing; fi
    printf '%q ' xdelta3 -e -9 -S none -f "${x[@]}" "$new" "$p/xdelta3-9/$rel" >>"$dir/xdelta3-9.build.sh"
    printf '%q ' xdelta3 -e -f "${x[@]}" "$new" "$p/xdelta3/$rel" >>"$dir/xdelta3.build.sh"
    printf '%q ' bsdiff "$old" "$new" "$p/bsdiff/$rel" >>"$dir/bsdiff.build.sh"
    printf '%q ' zstd -q -f -19 "${z[@]}" "$new" -o "$p/zstd/$rel" >>"$dir/zstd.build.sh"
    printf '%q ' xdelta3 -d -f "${x[@]}" "$p/xdelta3-9/$rel" "$a" >>"$dir/xdelta3-9.apply.sh"
    printf '%q ' xdelta3 -d -f "${x[@]}" "$p/xdelta3/$rel" "$a" >>"$dir/xdelta3.apply.sh"
    printf '%q ' bspatch "$old" "$a" "$p/bsdiff/$rel" >>"$dir/bsdiff.apply.sh"
    printf '%q ' zstd -q -f -d "${z[@]}" "$p/zstd/$rel" -o "$a" >>"$dir/zstd.apply.sh"
    for t in xdelta3-9 xdelta3 bsdiff zstd; do echo >>"$dir/$t.build.sh"; echo >>"$dir/$t.apply.sh"; done
  done <"$dir/changed.txt"
}

# HDiffPatch runs where HDIFFZ and HPATCHZ name its two programs: on a tree
# in its directory mode, on a workload of one file in its file mode.
# DIR/hdiffpatch.build.sh and .apply.sh; the apply writes $shm/a/new (a
# tree) or the changed file under $shm/a.
hdiffpatch_wanted() { [ -n "${HDIFFZ:-}" ] && [ -n "${HPATCHZ:-}" ]; }
hdiffpatch_file() {
  local dir=$1 rel
  rel=$(head -1 "$dir/changed.txt")
  [ "$(wc -l <"$dir/changed.txt")" -eq 1 ] && [ -f "$dir/old/$rel" ] && [ "$(find "$dir/new" -type f | wc -l)" -eq 1 ] &&
    echo "$rel"
}
write_hdiffpatch_scripts() {
  local dir=$1 rel old new out
  mkdir -p "$dir/patches/hdiffpatch"
  if rel=$(hdiffpatch_file "$dir"); then
    old=$dir/old/$rel new=$dir/new/$rel out=$shm/a/$rel
  else
    old=$dir/old new=$dir/new out=$shm/a/new
  fi
  printf '%q ' "$HDIFFZ" -m-6 -SD -c-zstd-21-24 -f "$old" "$new" "$dir/patches/hdiffpatch/patch" >"$dir/hdiffpatch.build.sh"
  printf '%q ' "$HPATCHZ" -f "$old" "$dir/patches/hdiffpatch/patch" "$out" >"$dir/hdiffpatch.apply.sh"
  echo >>"$dir/hdiffpatch.build.sh"
  echo >>"$dir/hdiffpatch.apply.sh"
}

# The two large files get xdelta3 alone beside ours (and HDiffPatch).
is_large() { [ "$1" = libxul.so ] || [ "$1" = omni.ja ]; }
peers_of() {
  local peers
  if is_large "$1"; then peers="xdelta3-9 xdelta3"; else peers="xdelta3-9 xdelta3 bsdiff zstd"; fi
  if hdiffpatch_wanted; then peers="$peers hdiffpatch"; fi
  echo "$peers"
}
tools_of() { echo "ours ours-z ours-zp installer installer-z $(peers_of "$1") floor floor-replace"; }

sum_sizes() { find "$1" -type f -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }'; }

# One timed run of CMD (a shell command) in DIR: sets ms and kb. Every tool
# is measured the same way, through bash -c and /usr/bin/time.
timed_once() {
  local dir=$1 cmd=$2 start end
  sync
  start=$EPOCHREALTIME
  (cd "$dir" && /usr/bin/time -f %M -o "$shm/rss" bash -c "$cmd" >/dev/null 2>"$shm/err") ||
    { echo "bench/run: failed in $dir: $cmd" >&2; cat "$shm/err" >&2; exit 1; }
  end=$EPOCHREALTIME
  ms=$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.2f", (e - s) * 1000 }')
  kb=$(tail -n 1 "$shm/rss")
}

# What timed_once costs around a command that does nothing: bash -c, the
# subshell and /usr/bin/time start. Sets wrapper_ms (a median of 21 runs),
# which the table's footnote gives; the runs themselves are net of the
# wrapper timed between them (timed_net), since the machine's load moves.
measure_wrapper() {
  local times=() i
  for ((i = 0; i < 21; i++)); do
    timed_once "$shm" ":"
    times+=("$ms")
  done
  wrapper_ms=$(printf '%s\n' "${times[@]}" | median)
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# One run of CMD in DIR after a run of the wrapper alone: appends to the
# caller's times and wrappers, and raises its peak.
timed_net() {
  timed_once "$shm" ":"
  wrappers+=("$ms")
  timed_once "$1" "$2"
  times+=("$ms")
  if [ "$kb" -gt "$peak" ]; then peak=$kb; fi
}

# The caller's times' median less its wrappers'.
net_median() {
  printf '%s\n' "${times[@]}" | median |
    awk -v w="$(printf '%s\n' "${wrappers[@]}" | median)" '{ printf "%.2f", $1 - w }'
}

# The directories of DIR's changed files, made under DEST.
make_changed_dirs() {
  (cd "$1/new" && xargs -d '\n' -r dirname <"$1/changed.txt" | sort -u | (cd "$2" && xargs -d '\n' -r mkdir -p))
}

# RUNS timed runs of CMD in DIR: sets median_ms (net of the wrapper) and
# peak_kb.
measure_runs() {
  local dir=$1 cmd=$2 times=() wrappers=() peak=0 i
  for ((i = 0; i < runs; i++)); do timed_net "$dir" "$cmd"; done
  median_ms=$(net_median)
  peak_kb=$peak
}

# A fresh $shm/a for TOOL: the old game for ours, the installer and the
# replacing floor, empty directories for the peers and the floor.
prepare_apply() {
  local dir=$1 tool=$2
  rm -rf "$shm/a"
  mkdir -p "$shm/a"
  case $tool in
    ours | ours-z | ours-zp | installer | installer-z) cp -a "$dir/old/." "$shm/a/AVELIN" ;;
    hdiffpatch) hdiffpatch_file "$dir" >/dev/null && make_changed_dirs "$dir" "$shm/a" || true ;;
    floor-replace) cp -a "$dir/old/." "$shm/a/AVELIN" && make_changed_dirs "$dir" "$shm/a/AVELIN" ;;
    *) make_changed_dirs "$dir" "$shm/a" ;;
  esac
}

apply_command() {
  local dir=$1 tool=$2
  case $tool in
    ours) echo "$pack apply $dir/payload.bin AVELIN" ;;
    ours-z) echo "$pack apply $dir/setup-z AVELIN" ;;
    ours-zp) echo "$pack apply $dir/payload-z.bin AVELIN" ;;
    # Menu 1, Enter on C:\\AVELIN, a key at the end; every ending through the menu exits 1.
    installer) echo "printf '1\\r ' | $dir/setup; [ \$? -eq 1 ]" ;;
    installer-z) echo "printf '1\\r ' | $dir/setup-z; [ \$? -eq 1 ]" ;;
    floor) echo "$root/build/bench-io-floor $dir/changed.txt $dir/new $shm/a" ;;
    floor-replace) echo "$root/build/bench-io-floor --replace $dir/changed.txt $dir/new $shm/a/AVELIN" ;;
    *) echo "bash $dir/$tool.apply.sh" ;;
  esac
}

# Checks the result of TOOL's apply in $shm/a against DIR/new.
check_apply() {
  local dir=$1 tool=$2 rel
  if [[ $tool == ours* || $tool == installer* || $tool == floor-replace ]]; then
    diff -r --no-dereference "$shm/a/AVELIN" "$dir/new" >/dev/null && return 0
  elif [ "$tool" = hdiffpatch ] && ! hdiffpatch_file "$dir" >/dev/null; then
    # Its directory mode leaves out links; the regular files are checked.
    while IFS= read -r rel; do cmp -s "$shm/a/new/$rel" "$dir/new/$rel" || return 1; done <"$dir/changed.txt"
    return 0
  else
    while IFS= read -r rel; do cmp -s "$shm/a/$rel" "$dir/new/$rel" || return 1; done <"$dir/changed.txt"
    return 0
  fi
  return 1
}

measure_apply() {
  local dir=$1 tool=$2 w times=() wrappers=() peak=0 i cmd
  w=$(basename "$dir")
  cmd=$(apply_command "$dir" "$tool")
  for ((i = 0; i < runs; i++)); do
    prepare_apply "$dir" "$tool"
    timed_net "$shm/a" "$cmd"
    if [ "$i" -eq 0 ] && ! check_apply "$dir" "$tool"; then
      echo "bench/run: $tool did not produce the new files of $w" >&2
      exit 1
    fi
  done
  apply_ms[$w,$tool]=$(net_median)
  apply_kb[$w,$tool]=$peak
}

label() {
  case $1 in
    ours) echo "haldrun-pack" ;; installer) echo "haldrun-install (pipes)" ;;
    ours-z) echo "haldrun-pack, compressed" ;; ours-zp) echo "haldrun-pack, compressed's edits plain" ;;
    installer-z) echo "haldrun-install, compressed (pipes)" ;;
    xdelta3-9) echo "xdelta3 -e -9 -S none" ;; xdelta3) echo "xdelta3 (default)" ;;
    bsdiff) echo "bsdiff / bspatch" ;; zstd) echo "zstd -19 --patch-from" ;;
    hdiffpatch) echo "HDiffPatch hdiffz -m-6 -SD -c-zstd-21-24 / hpatchz" ;; floor) echo "I/O floor (copy + fsync)" ;;
    floor-replace) echo "I/O floor, replacing (copy + fsync + rename over the old file)" ;;
  esac
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "" || b == "" || b == 0) print "—"; else printf "%.2fx", a / b }'; }
mib() { awk -v k="$1" 'BEGIN { if (k == "") print "—"; else printf "%.1f", k / 1024 }'; }
or_dash() { [ -n "${1:-}" ] && echo "$1" || echo "—"; }

# The faster of the two xdelta3 decodes of W.
xdelta_ms() { awk -v a="${apply_ms[$1,xdelta3-9]}" -v b="${apply_ms[$1,xdelta3]}" 'BEGIN { print (a < b) ? a : b }'; }

# The apply TOOL's time is set against: the compressed run against its own edits plain.
apply_base() { [ "$2" = ours-z ] && echo "${apply_ms[$1,ours-zp]}" || echo "${apply_ms[$1,ours]}"; }

# The compressed installer's whole size, on the rows that run it.
installer_cell() { [[ $2 == *-z ]] && echo "${installer_bytes[$1]}" || echo "—"; }

print_table() {
  local w t
  echo "| workload | tool | payload bytes | payload vs ours | installer bytes, compressed | build ms | build peak MiB | apply ms | apply vs ours | apply / floor | apply / xdelta3 -d | apply peak MiB |"
  echo "|---|---|---|---|---|---|---|---|---|---|---|---|"
  for w in $workloads; do
    for t in $(tools_of "$w"); do
      echo "| $w ($(wc -l <"$out/$w/changed.txt") new or changed) | $(label "$t") | $(or_dash "${payload[$w,$t]:-}") |" \
           "$(ratio "${payload[$w,$t]:-}" "${payload[$w,ours]}") | $(installer_cell "$w" "$t") | $(or_dash "${build_ms[$w,$t]:-}") |" \
           "$(mib "${build_kb[$w,$t]:-}") | ${apply_ms[$w,$t]} | $(ratio "${apply_ms[$w,$t]}" "$(apply_base "$w" "$t")") |" \
           "$(ratio "${apply_ms[$w,$t]}" "${apply_ms[$w,floor]}") | $(ratio "${apply_ms[$w,$t]}" "$(xdelta_ms "$w")") |" \
           "$(mib "${apply_kb[$w,$t]}") |"
    done
  done
}

# Bytes of the new versions of the files W changes: what a build packs.
new_bytes() {
  local rel sum=0
  while IFS= read -r rel; do sum=$((sum + $(stat -c %s "$out/$1/new/$rel"))); done <"$out/$1/changed.txt"
  echo "$sum"
}

# The compressed installer beside its own edits plain, one row a workload:
# its apply, the ratio, and what its build costs the author.
print_compressed_table() {
  local w nb
  echo "| workload | compressed apply ms | the same edits plain ms | ratio | payload bytes, compressed | vs plain | build --compress s | MB/s of new bytes |"
  echo "|---|---|---|---|---|---|---|---|"
  for w in $workloads; do
    nb=$(new_bytes "$w")
    echo "| $w | ${apply_ms[$w,ours-z]} | ${apply_ms[$w,ours-zp]} | $(ratio "${apply_ms[$w,ours-z]}" "${apply_ms[$w,ours-zp]}") |" \
         "${payload[$w,ours-z]} | $(ratio "${payload[$w,ours-z]}" "${payload[$w,ours]}") |" \
         "$(awk -v m="${build_ms[$w,ours-z]}" 'BEGIN { printf "%.2f", m / 1000 }') |" \
         "$(awk -v b="$nb" -v m="${build_ms[$w,ours-z]}" 'BEGIN { printf "%.1f", b / 1000 / m }') |"
  done
}

# The gnuplot plot list of a table's columns that hold at least one number:
# a tool measured on none of the workloads (bsdiff and zstd on the large
# files alone) is left out, as gnuplot stops on a column of no valid points.
# Each tool keeps its colour, the one of its column.
plot_list() {
  awk -v file="$1" 'NR > 1 { for (i = 2; i <= NF; ++i) if ($i != "NaN") seen[i] = 1; if (NF > last) last = NF }
    END { for (i = 2; i <= last; ++i) if (i in seen)
            printf "%s\"%s\" using %d:xtic(1) title columnheader(%d) linetype %d", (n++ ? ", " : ""), file, i, i, i - 1 }' "$1"
}

# Two panels, ratios to ours on a log scale: payload size and apply time.
# Drawn with the tools that have numbers; never the end of the run.
draw_picture() {
  local png=$1 w t
  {
    echo "workload xdelta3-9 xdelta3 bsdiff zstd compressed"
    for w in $workloads; do
      printf '%s' "$w"
      for t in xdelta3-9 xdelta3 bsdiff zstd ours-z; do printf ' %s' "$(awk -v a="${payload[$w,$t]:-}" -v b="${payload[$w,ours]}" 'BEGIN { print (a == "") ? "NaN" : a / b }')"; done
      echo
    done
  } >"$out/payload.dat"
  {
    echo "workload xdelta3-9 xdelta3 bsdiff zstd installer floor compressed"
    for w in $workloads; do
      printf '%s' "$w"
      for t in xdelta3-9 xdelta3 bsdiff zstd installer floor ours-z; do
        printf ' %s' "$(awk -v a="${apply_ms[$w,$t]:-}" -v b="$(apply_base "$w" "$t")" 'BEGIN { print (a == "") ? "NaN" : a / b }')"
      done
      echo
    done
  } >"$out/apply.dat"
  local payload_plot apply_plot
  payload_plot=$(plot_list "$out/payload.dat")
  apply_plot=$(plot_list "$out/apply.dat")
  if [ -z "$payload_plot" ] || [ -z "$apply_plot" ]; then
    echo "picture: not drawn, no tool beside ours has a number" >&2
    return 0
  fi
  gnuplot <<EOF || echo "picture: gnuplot failed, not drawn" >&2
set terminal pngcairo size 1000,800 font ",10"
set output "$png"
set multiplot layout 2,1
set style data histograms
set style histogram clustered gap 1
set style fill solid 0.8 border -1
set logscale y
set grid ytics
set key outside right top
set ylabel "payload size / haldrun-pack's"
set title "Payload size against haldrun-pack (1 = the same; above 1 = bigger than ours)"
plot $payload_plot
set ylabel "apply time / haldrun-pack apply's"
set title "Apply time against haldrun-pack apply (tmpfs; above 1 = slower than ours)"
plot $apply_plot
unset multiplot
EOF
}
