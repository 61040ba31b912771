# Sourced by the end-to-end scripts: a throw-away home for one run of the program.
#   e2e_home <folder>   creates HOME and the XDG folders below it (the runtime folder 0700) and
#                       exports them, with the settings WebKitGTK needs under Xvfb.
e2e_home() {
  local work=$1
  mkdir -p "$work/home" "$work/data" "$work/config" "$work/state" "$work/cache" "$work/runtime"
  chmod 700 "$work/runtime"
  export HOME=$work/home XDG_DATA_HOME=$work/data XDG_CONFIG_HOME=$work/config XDG_STATE_HOME=$work/state \
    XDG_CACHE_HOME=$work/cache XDG_RUNTIME_DIR=$work/runtime
  export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1 LIBGL_ALWAYS_SOFTWARE=1 NO_AT_BRIDGE=1
}
