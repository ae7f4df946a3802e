# The FTP half of the peers (sourced by peers.sh): vsftpd, proftpd, pure-ftpd and inetutils
# ftpd, each on a loopback address and port of its own (so that server-to-server copies go
# between different addresses), with anonymous and user logins, and ftp-proxy as the FTP
# firewall proxy ("USER user@host:port").
#
# vsftpd, pure-ftpd and inetutils-ftpd each conflict with ftp-server (and with proftpd-core),
# so apt cannot install them side by side: they are unpacked with dpkg -x into FTPROOT and run
# from there. Their libraries come with the apt set.

FTPROOT=/usr/local/lib/kelpwire-peers/ftp
VSFTPD_ADDR=${KW_PEER_VSFTPD_ADDR:-127.0.0.11}     VSFTPD_PORT=${KW_PEER_VSFTPD_PORT:-2121}
PROFTPD_ADDR=${KW_PEER_PROFTPD_ADDR:-127.0.0.12}   PROFTPD_PORT=${KW_PEER_PROFTPD_PORT:-2122}
PUREFTPD_ADDR=${KW_PEER_PUREFTPD_ADDR:-127.0.0.13} PUREFTPD_PORT=${KW_PEER_PUREFTPD_PORT:-2123}
INETUTILS_ADDR=${KW_PEER_INETUTILS_ADDR:-127.0.0.14} INETUTILS_PORT=${KW_PEER_INETUTILS_PORT:-2124}
PROXY_ADDR=127.0.0.1                               PROXY_PORT=${KW_PEER_FTP_PROXY_PORT:-2125}
# passive ports: a hundred for each server, from this base on
PASV_BASE=${KW_PEER_FTP_PASV_BASE:-30000}

FTP_APT_PKGS="proftpd-core ftp-proxy openbsd-inetd libsodium23 libwrap0 libcap2 libpam-modules curl python3"
FTP_UNPACK_PKGS="vsftpd pure-ftpd pure-ftpd-common inetutils-ftpd"
FTP_STOP_ORDER="ftp-proxy vsftpd proftpd pureftpd inetd-ftp"

ftp_ports() { echo "$VSFTPD_PORT $PROFTPD_PORT $PUREFTPD_PORT $INETUTILS_PORT $PROXY_PORT"; }

ftp_port_of() {  # NAME
  case $1 in
    vsftpd) echo "$VSFTPD_PORT";; proftpd) echo "$PROFTPD_PORT";; pureftpd) echo "$PUREFTPD_PORT";;
    inetd-ftp) echo "$INETUTILS_PORT";; ftp-proxy) echo "$PROXY_PORT";;
  esac
}

ftp_install() {
  local p missing=""
  for p in $FTP_APT_PKGS; do
    [ "$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null)" = "install ok installed" ] || missing+=" $p"
  done
  if [ -n "$missing" ]; then
    ensure_policy_rc
    mkdir -p "$P/logs"
    say "installing:$missing"
    local apt=(env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 install -y -q --no-install-recommends
               -o Dpkg::Options::=--force-confdef -o Dpkg::Options::=--force-confold)
    # shellcheck disable=SC2086
    if ! "${apt[@]}" $missing > "$P/logs/apt-ftp.log" 2>&1; then
      apt-get -o DPkg::Lock::Timeout=300 update -q >> "$P/logs/apt-ftp.log" 2>&1 || true
      # shellcheck disable=SC2086
      "${apt[@]}" $missing >> "$P/logs/apt-ftp.log" 2>&1 || { tail -n 30 "$P/logs/apt-ftp.log" >&2; die "apt-get install failed (log: $P/logs/apt-ftp.log)"; }
    fi
  fi
  local deb dir
  for p in $FTP_UNPACK_PKGS; do
    dir=$FTPROOT/$p
    [ -s "$dir/.unpacked" ] && continue
    mkdir -p "$P/debs" "$P/logs"; chmod 755 "$P/debs"
    ( cd "$P/debs" && rm -f "${p}"_*.deb && apt-get download "$p" > "$P/logs/apt-download-$p.log" 2>&1 ) ||
      { apt-get -o DPkg::Lock::Timeout=300 update -q > /dev/null 2>&1 || true
        ( cd "$P/debs" && apt-get download "$p" >> "$P/logs/apt-download-$p.log" 2>&1 ) || die "apt-get download $p failed"; }
    deb=$(ls "$P/debs/${p}"_*.deb | head -n 1)
    rm -rf "$dir"; mkdir -p "$dir"
    dpkg -x "$deb" "$dir"
    basename "$deb" > "$dir/.unpacked"
    say "unpacked $p into $dir"
  done
}

ftp_setup() {
  getent passwd ftp > /dev/null || useradd -r -d /srv/ftp -s /usr/sbin/nologin ftp   # anonymous logins
  # vsftpd and proftpd serve the anonymous tree of this directory, pure-ftpd and inetutils ~ftp
  local d
  for d in "$P/ftp-anon" "$(home_of ftp)"; do
    mkdir -p "$d/pub"
    chmod 755 "$d" "$d/pub"
    printf 'anon\n' | write_if_changed "$d/pub/anon.txt" 644 root root
  done
  mkdir -p "$P/ftp-empty"; chmod 755 "$P/ftp-empty"
  # vsftpd authenticates local users through PAM
  write_if_changed /etc/pam.d/vsftpd 644 root root < "$FTPROOT/vsftpd/etc/pam.d/vsftpd"
  mkdir -p "$P/ftp-proxy"; chown nobody:nogroup "$P/ftp-proxy"
}

ftp_render() {  # TEMPLATE
  local b=$PASV_BASE
  render "$1" | sed -e "s#@FTPROOT@#$FTPROOT#g" \
    -e "s#@VSFTPD_ADDR@#$VSFTPD_ADDR#g" -e "s#@VSFTPD_PORT@#$VSFTPD_PORT#g" \
    -e "s#@VSFTPD_PASV_MIN@#$b#g" -e "s#@VSFTPD_PASV_MAX@#$((b + 99))#g" \
    -e "s#@PROFTPD_ADDR@#$PROFTPD_ADDR#g" -e "s#@PROFTPD_PORT@#$PROFTPD_PORT#g" \
    -e "s#@PROFTPD_PASV_MIN@#$((b + 100))#g" -e "s#@PROFTPD_PASV_MAX@#$((b + 199))#g" \
    -e "s#@INETUTILS_ADDR@#$INETUTILS_ADDR#g" -e "s#@INETUTILS_PORT@#$INETUTILS_PORT#g" \
    -e "s#@PROXY_ADDR@#$PROXY_ADDR#g" -e "s#@PROXY_PORT@#$PROXY_PORT#g"
}

ftp_start() {
  [ -s "$FTPROOT/vsftpd/.unpacked" ] || die "start ftp: run install first"
  [ -d "$P/ftp-anon" ] || die "start ftp: run setup first"
  ftp_stop > /dev/null
  mkdir -p "$P"/{logs,pids,run,etc}
  local f
  for f in vsftpd.conf proftpd.conf inetd-ftp.conf ftp-proxy.conf; do ftp_render "$f.in" > "$P/etc/$f"; done
  chown root:root "$P/etc/vsftpd.conf"; chmod 600 "$P/etc/vsftpd.conf"   # vsftpd wants its config root's
  LISTEN_ADDR=$VSFTPD_ADDR launch vsftpd "$VSFTPD_PORT" "$FTPROOT/vsftpd/usr/sbin/vsftpd" "$P/etc/vsftpd.conf"
  LISTEN_ADDR=$PROFTPD_ADDR launch proftpd "$PROFTPD_PORT" proftpd -n -c "$P/etc/proftpd.conf"
  # -w: server-to-server copies allowed; -H: no name lookups
  LISTEN_ADDR=$PUREFTPD_ADDR launch pureftpd "$PUREFTPD_PORT" "$FTPROOT/pure-ftpd/usr/sbin/pure-ftpd" -S "$PUREFTPD_ADDR,$PUREFTPD_PORT" -4 -l unix -w \
    -p "$((PASV_BASE + 200)):$((PASV_BASE + 299))" -H
  LISTEN_ADDR=$INETUTILS_ADDR launch inetd-ftp "$INETUTILS_PORT" /usr/sbin/inetd -i "$P/etc/inetd-ftp.conf"
  launch ftp-proxy "$PROXY_PORT" ftp-proxy -d -n -f "$P/etc/ftp-proxy.conf"
  print_ftp_env > "$P/ftp.env"
  say "running: vsftpd $VSFTPD_ADDR:$VSFTPD_PORT, proftpd $PROFTPD_ADDR:$PROFTPD_PORT, pure-ftpd $PUREFTPD_ADDR:$PUREFTPD_PORT, inetutils ftpd $INETUTILS_ADDR:$INETUTILS_PORT, ftp-proxy $PROXY_ADDR:$PROXY_PORT (env: $P/ftp.env)"
}

ftp_stop() {
  stop_set "$FTP_STOP_ORDER"
  rm -f "$P/ftp.env"
}

print_ftp_env() {
  env_line KW_PEER_FTP_DIR "$P"
  env_line KW_PEER_FTP_VSFTPD "$VSFTPD_ADDR:$VSFTPD_PORT"
  env_line KW_PEER_FTP_PROFTPD "$PROFTPD_ADDR:$PROFTPD_PORT"
  env_line KW_PEER_FTP_PUREFTPD "$PUREFTPD_ADDR:$PUREFTPD_PORT"
  env_line KW_PEER_FTP_INETUTILS "$INETUTILS_ADDR:$INETUTILS_PORT"
  env_line KW_PEER_FTP_PROXY "$PROXY_ADDR:$PROXY_PORT"
  env_line KW_PEER_FTP_USER kwtest
  env_line KW_PEER_FTP_PASSWORD "$PASSWORD"
  env_line KW_PEER_FTP_ANON_VSFTPD "$P/ftp-anon"
  env_line KW_PEER_FTP_ANON_PROFTPD "$P/ftp-anon"
  env_line KW_PEER_FTP_ANON_PUREFTPD "$(home_of ftp)"
  env_line KW_PEER_FTP_ANON_INETUTILS "$(home_of ftp)"
}

ftp_check() {
  local name down=""
  for name in $FTP_STOP_ORDER; do pid_of "$name" > /dev/null || down+=" $name"; done
  [ -z "$down" ] || say "check: not running:$down"
  echo "ftp servers and the firewall proxy"
  { timeout 120 $PY "$HERE/ftp_probe.py" --password "$PASSWORD" \
      vsftpd="$VSFTPD_ADDR:$VSFTPD_PORT" proftpd="$PROFTPD_ADDR:$PROFTPD_PORT" \
      pureftpd="$PUREFTPD_ADDR:$PUREFTPD_PORT" inetutils="$INETUTILS_ADDR:$INETUTILS_PORT" \
      --proxy "$PROXY_ADDR:$PROXY_PORT" || echo "FAIL: ftp probe exited with $?"; } 2>&1 | probe_result
}
