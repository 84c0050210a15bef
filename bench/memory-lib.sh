# Peak memory of a command, split as the kernel keeps it: private
# (anonymous: heap, stacks, anonymous mappings) and file-mapped pages (the
# old files and the payload mapped read-only, which belong to the page
# cache). /proc/PID/smaps_rollup is read every millisecond or so while the
# command runs; Anonymous is the private figure, Rss - Anonymous the mapped
# one. Sourced.

# peak_memory CMD...: runs CMD (output discarded) and sets anon_kb and
# file_kb to the peaks seen; fails when CMD fails.
peak_memory() {
  local pid rss anon
  "$@" >/dev/null 2>&1 &
  pid=$!
  anon_kb=0 file_kb=0
  while read -r rss anon < <(awk '/^Rss:/ { r = $2 } /^Anonymous:/ { a = $2 } END { print r + 0, a + 0 }' \
                               "/proc/$pid/smaps_rollup" 2>/dev/null) && [ "$rss" -gt 0 ]; do
    [ "$anon" -gt "$anon_kb" ] && anon_kb=$anon
    [ $((rss - anon)) -gt "$file_kb" ] && file_kb=$((rss - anon))
    sleep 0.001
  done
  wait "$pid"
}
