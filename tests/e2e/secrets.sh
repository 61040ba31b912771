# Sourced by the end-to-end scripts: the device-token check.
#   secrets_check <run folder> <academy folder> [<test notes folder>]
# Every device token the academy handed out during the run (the fake server's --tokens file in
# the academy folder, plus any listed in <academy folder>/extra-tokens) must appear nowhere in
# what the program left: its data, state, config, cache and runtime folders (logs, crash
# record, snapshots, reports, WebKit storage) and its own output. The academy folder itself is
# the server's side and is left out, and so is the test's own notes folder (where a script may
# keep what it read from the Secret Service). Prints one line per finding; returns 1 when there is any,
# or when no token was handed out at all (then the check would prove nothing).
secrets_check() {
  local work=$1 academy=$2 notes=${3:-$2} tokens=() t found=0
  while IFS= read -r t; do [ -n "$t" ] && tokens+=("$t"); done < <(cat "$academy/tokens" "$academy/extra-tokens" 2>/dev/null | sort -u)
  if [ ${#tokens[@]} -eq 0 ]; then
    echo "FAIL secrets check: the academy handed out no device token"
    return 1
  fi
  # The check must be able to see a token where one is: the academy's request log holds them.
  if [ -s "$academy/requests.log" ] && ! grep -rqF -e "${tokens[0]}" "$academy"; then
    echo "FAIL secrets check: the first token is not even in the academy's own files"
    return 1
  fi
  for t in "${tokens[@]}"; do
    # Plain text and the two encodings a careless writer could use.
    local b64 hex
    b64=$(printf '%s' "$t" | base64 -w0)
    hex=$(printf '%s' "$t" | od -An -tx1 | tr -d ' \n')
    local hits
    hits=$(find "$work" \( -path "$academy" -o -path "$notes" \) -prune -o -type f -print0 |
      xargs -0 grep -l -a -F -e "$t" -e "${t#qld_}" -e "$b64" -e "$hex" 2>/dev/null || true)
    if [ -n "$hits" ]; then
      found=1
      echo "FAIL the device token ${t:0:8}… appears in:"
      printf '       %s\n' $hits
    fi
  done
  [ $found -eq 0 ] && echo "ok   the ${#tokens[@]} device token(s) appear in no file the program left"
  return $found
}
