# The TLS half of the peers (sourced by peers.sh): FTP servers that speak TLS, each on a
# loopback address and port of its own, with certificates of a test certificate authority
# made at set-up (the tests put it in the trust store through SSL_CERT_FILE):
#
#   vsftpd   explicit TLS required for logins and data, data connections must resume the
#            control connection's session (require_ssl_reuse=YES), CA-signed certificate
#   proftpd  mod_tls, TLS optional, session reuse required for data, CA-signed certificate
#   pure-ftpd TLS optional, a self-signed certificate (trusted by its fingerprint)
#   vsftpd   implicit TLS (ftps://), a CA-signed certificate for another address
#   vsftpd   on ::1, explicit TLS, CA-signed certificate for ::1
#
# It runs the FTP half's unpacked servers; install and setup of the FTP half come first.

TLS_VSFTPD_ADDR=${KW_PEER_TLS_VSFTPD_ADDR:-127.0.0.21}     TLS_VSFTPD_PORT=${KW_PEER_TLS_VSFTPD_PORT:-2131}
TLS_PROFTPD_ADDR=${KW_PEER_TLS_PROFTPD_ADDR:-127.0.0.22}   TLS_PROFTPD_PORT=${KW_PEER_TLS_PROFTPD_PORT:-2132}
TLS_PUREFTPD_ADDR=${KW_PEER_TLS_PUREFTPD_ADDR:-127.0.0.23} TLS_PUREFTPD_PORT=${KW_PEER_TLS_PUREFTPD_PORT:-2133}
TLS_IMPLICIT_ADDR=${KW_PEER_TLS_IMPLICIT_ADDR:-127.0.0.24} TLS_IMPLICIT_PORT=${KW_PEER_TLS_IMPLICIT_PORT:-2990}
TLS_V6_PORT=${KW_PEER_TLS_V6_PORT:-2134}                   # on ::1
# passive ports: a hundred for each server, from this base on
TLS_PASV_BASE=${KW_PEER_TLS_PASV_BASE:-31000}
# the address the implicit server's certificate names instead of its own
TLS_WRONG_ADDR=127.0.0.99

TLS_STOP_ORDER="vsftpd-tls proftpd-tls pureftpd-tls vsftpd-implicit vsftpd-v6"

tls_ports() { echo "$TLS_VSFTPD_PORT $TLS_PROFTPD_PORT $TLS_PUREFTPD_PORT $TLS_IMPLICIT_PORT $TLS_V6_PORT"; }

tls_port_of() {  # NAME
  case $1 in
    vsftpd-tls) echo "$TLS_VSFTPD_PORT";; proftpd-tls) echo "$TLS_PROFTPD_PORT";; pureftpd-tls) echo "$TLS_PUREFTPD_PORT";;
    vsftpd-implicit) echo "$TLS_IMPLICIT_PORT";; vsftpd-v6) echo "$TLS_V6_PORT";;
  esac
}

tls_port_variable() {  # PORT: the variable that sets it, or nothing
  case $1 in
    "$TLS_VSFTPD_PORT") echo KW_PEER_TLS_VSFTPD_PORT;; "$TLS_PROFTPD_PORT") echo KW_PEER_TLS_PROFTPD_PORT;;
    "$TLS_PUREFTPD_PORT") echo KW_PEER_TLS_PUREFTPD_PORT;; "$TLS_IMPLICIT_PORT") echo KW_PEER_TLS_IMPLICIT_PORT;;
    "$TLS_V6_PORT") echo KW_PEER_TLS_V6_PORT;;
  esac
}

tls_install() {
  # proftpd's TLS module comes in a package of its own
  FTP_APT_PKGS+=" proftpd-mod-crypto"
  ftp_install
  command -v openssl > /dev/null || die "install tls: openssl is missing"
}

# ---- certificates

fingerprint_of() {  # CERT: its SHA-256 fingerprint, as openssl prints it
  openssl x509 -noout -fingerprint -sha256 -in "$1" | cut -d= -f2
}

make_ca() {  # DIR
  openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 3650 -subj "/CN=Kelpwire test authority" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
    -keyout "$1/ca.key" -out "$1/ca.pem" 2> /dev/null
}

make_signed() {  # DIR NAME SUBJECT-ALT-NAMES: a server certificate of the test authority
  local d=$1 name=$2 san=$3
  openssl req -new -newkey rsa:2048 -nodes -subj "/CN=$name" -keyout "$d/$name.key" -out "$d/$name.csr" 2> /dev/null
  printf 'subjectAltName=%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\nkeyUsage=digitalSignature,keyEncipherment\n' \
    "$san" > "$d/$name.ext"
  openssl x509 -req -sha256 -days 3650 -in "$d/$name.csr" -CA "$d/ca.pem" -CAkey "$d/ca.key" -CAcreateserial \
    -extfile "$d/$name.ext" -out "$d/$name.pem" 2> /dev/null
  rm -f "$d/$name.csr" "$d/$name.ext"
}

make_self_signed() {  # DIR NAME SUBJECT-ALT-NAMES
  openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 3650 -subj "/CN=$2" -addext "subjectAltName=$3" \
    -keyout "$1/$2.key" -out "$1/$2.pem" 2> /dev/null
}

# The certificates are made once per KW_PEERS_DIR and kept: tests may hold their fingerprints.
tls_setup() {
  ftp_setup
  local d=$P/tls
  mkdir -p "$d"; chmod 755 "$d"
  if [ ! -s "$d/ca.pem" ] || [ ! -s "$d/other.pem" ]; then
    rm -f "$d"/*.pem "$d"/*.key "$d"/*.srl
    make_ca "$d"
    make_signed "$d" server "IP:$TLS_VSFTPD_ADDR,IP:$TLS_PROFTPD_ADDR,IP:::1,DNS:localhost"
    make_signed "$d" elsewhere "IP:$TLS_WRONG_ADDR"
    make_self_signed "$d" selfsigned "IP:$TLS_PUREFTPD_ADDR"
    make_self_signed "$d" other "IP:$TLS_PUREFTPD_ADDR"
    # the servers read key and certificate from one file
    local n
    for n in server elsewhere selfsigned; do cat "$d/$n.pem" "$d/$n.key" > "$d/$n-combined.pem"; done
    chmod 600 "$d"/*.key "$d"/*-combined.pem
    say "made the test certificate authority and certificates in $d"
  fi
}

# ---- start and stop

tls_vsftpd_config() {  # NAME PASV-BASE CERT: the common lines; the caller adds how it listens
  local name=$1 b=$2 cert=$3
  cat <<EOF
# vsftpd with TLS ($name), written by tests/peers/ftp-tls.sh
background=NO
anonymous_enable=NO
local_enable=YES
write_enable=YES
local_umask=022
pam_service_name=vsftpd
secure_chroot_dir=$P/ftp-empty
nopriv_user=nobody
connect_from_port_20=NO
port_enable=YES
pasv_enable=YES
pasv_min_port=$b
pasv_max_port=$((b + 99))
ftpd_banner=vsftpd TLS test peer ($name)
dirmessage_enable=NO
xferlog_enable=YES
vsftpd_log_file=$P/logs/$name.log
use_localtime=NO
max_per_ip=0
max_clients=0
mdtm_write=YES
ssl_enable=YES
rsa_cert_file=$cert
rsa_private_key_file=$cert
force_local_logins_ssl=YES
force_local_data_ssl=YES
require_ssl_reuse=YES
ssl_ciphers=HIGH
EOF
}

tls_start() {
  [ -s "$FTPROOT/vsftpd/.unpacked" ] || die "start tls: run install first"
  [ -s "$P/tls/ca.pem" ] || die "start tls: run setup first"
  tls_stop > /dev/null
  mkdir -p "$P"/{logs,pids,run,etc}
  local d=$P/tls b=$TLS_PASV_BASE f
  { tls_vsftpd_config vsftpd-tls "$b" "$d/server-combined.pem"
    printf 'listen=YES\nlisten_ipv6=NO\nlisten_address=%s\nlisten_port=%s\n' "$TLS_VSFTPD_ADDR" "$TLS_VSFTPD_PORT"; } > "$P/etc/vsftpd-tls.conf"
  { tls_vsftpd_config vsftpd-implicit "$((b + 300))" "$d/elsewhere-combined.pem"
    printf 'implicit_ssl=YES\nlisten=YES\nlisten_ipv6=NO\nlisten_address=%s\nlisten_port=%s\n' "$TLS_IMPLICIT_ADDR" "$TLS_IMPLICIT_PORT"; } > "$P/etc/vsftpd-implicit.conf"
  { tls_vsftpd_config vsftpd-v6 "$((b + 400))" "$d/server-combined.pem"
    printf 'listen=NO\nlisten_ipv6=YES\nlisten_address6=::1\nlisten_port=%s\n' "$TLS_V6_PORT"; } > "$P/etc/vsftpd-v6.conf"
  for f in vsftpd-tls vsftpd-implicit vsftpd-v6; do chown root:root "$P/etc/$f.conf"; chmod 600 "$P/etc/$f.conf"; done
  render proftpd-tls.conf.in | sed -e "s#@TLS_PROFTPD_ADDR@#$TLS_PROFTPD_ADDR#g" -e "s#@TLS_PROFTPD_PORT@#$TLS_PROFTPD_PORT#g" \
    -e "s#@PASV_MIN@#$((b + 100))#g" -e "s#@PASV_MAX@#$((b + 199))#g" -e "s#@TLS@#$d#g" > "$P/etc/proftpd-tls.conf"
  LISTEN_ADDR=$TLS_VSFTPD_ADDR launch vsftpd-tls "$TLS_VSFTPD_PORT" "$FTPROOT/vsftpd/usr/sbin/vsftpd" "$P/etc/vsftpd-tls.conf"
  LISTEN_ADDR=$TLS_PROFTPD_ADDR launch proftpd-tls "$TLS_PROFTPD_PORT" proftpd -n -c "$P/etc/proftpd-tls.conf"
  # -Y 1: TLS when the client asks; -2: the certificate; -H: no name lookups
  LISTEN_ADDR=$TLS_PUREFTPD_ADDR launch pureftpd-tls "$TLS_PUREFTPD_PORT" "$FTPROOT/pure-ftpd/usr/sbin/pure-ftpd" \
    -S "$TLS_PUREFTPD_ADDR,$TLS_PUREFTPD_PORT" -4 -l unix -H -Y 1 -2 "$d/selfsigned-combined.pem" \
    -p "$((b + 200)):$((b + 299))"
  LISTEN_ADDR=$TLS_IMPLICIT_ADDR launch vsftpd-implicit "$TLS_IMPLICIT_PORT" "$FTPROOT/vsftpd/usr/sbin/vsftpd" "$P/etc/vsftpd-implicit.conf"
  LISTEN_ADDR='[::1]' launch vsftpd-v6 "$TLS_V6_PORT" "$FTPROOT/vsftpd/usr/sbin/vsftpd" "$P/etc/vsftpd-v6.conf"
  print_tls_env > "$P/tls.env"
  say "running with TLS: vsftpd $TLS_VSFTPD_ADDR:$TLS_VSFTPD_PORT, proftpd $TLS_PROFTPD_ADDR:$TLS_PROFTPD_PORT, pure-ftpd $TLS_PUREFTPD_ADDR:$TLS_PUREFTPD_PORT, implicit vsftpd $TLS_IMPLICIT_ADDR:$TLS_IMPLICIT_PORT, vsftpd [::1]:$TLS_V6_PORT (env: $P/tls.env)"
}

tls_stop() {
  stop_set "$TLS_STOP_ORDER"
  rm -f "$P/tls.env"
}

print_tls_env() {
  local d=$P/tls
  env_line KW_PEER_TLS_DIR "$P"
  env_line KW_PEER_TLS_VSFTPD "$TLS_VSFTPD_ADDR:$TLS_VSFTPD_PORT"
  env_line KW_PEER_TLS_PROFTPD "$TLS_PROFTPD_ADDR:$TLS_PROFTPD_PORT"
  env_line KW_PEER_TLS_PUREFTPD "$TLS_PUREFTPD_ADDR:$TLS_PUREFTPD_PORT"
  env_line KW_PEER_TLS_IMPLICIT "$TLS_IMPLICIT_ADDR:$TLS_IMPLICIT_PORT"
  env_line KW_PEER_TLS_V6 "[::1]:$TLS_V6_PORT"
  env_line KW_PEER_TLS_PASV_BASE "$TLS_PASV_BASE"
  env_line KW_PEER_TLS_CA "$d/ca.pem"
  env_line KW_PEER_TLS_SELF_SIGNED "$d/selfsigned.pem"
  env_line KW_PEER_TLS_PUREFTPD_FINGERPRINT "$(fingerprint_of "$d/selfsigned.pem")"
  env_line KW_PEER_TLS_IMPLICIT_FINGERPRINT "$(fingerprint_of "$d/elsewhere.pem")"
  env_line KW_PEER_TLS_OTHER_FINGERPRINT "$(fingerprint_of "$d/other.pem")"
  env_line KW_PEER_TLS_USER kwtest
  env_line KW_PEER_TLS_PASSWORD "$PASSWORD"
}

tls_check() {
  local name down="" d=$P/tls
  for name in $TLS_STOP_ORDER; do pid_of "$name" > /dev/null || down+=" $name"; done
  [ -z "$down" ] || say "check: not running:$down"
  echo "ftp servers with TLS"
  {
    local server url ca
    # name url cacert: curl requires TLS for control and data (and resumes the session for data)
    for server in "vsftpd-tls ftp://$TLS_VSFTPD_ADDR:$TLS_VSFTPD_PORT/ $d/ca.pem" \
                "proftpd-tls ftp://$TLS_PROFTPD_ADDR:$TLS_PROFTPD_PORT/ $d/ca.pem" \
                "pureftpd-tls ftp://$TLS_PUREFTPD_ADDR:$TLS_PUREFTPD_PORT/ $d/selfsigned.pem" \
                "vsftpd-v6 ftp://[::1]:$TLS_V6_PORT/ $d/ca.pem"; do
      set -- $server
      if timeout 30 curl -sS --fail --ssl-reqd --cacert "$3" --user "kwtest:$PASSWORD" --list-only "$2" > /dev/null 2>&1; then
        echo "ok: $1 login and listing over TLS"
      else echo "FAIL: $1 login and listing over TLS ($2)"; fi
    done
    # the implicit server's certificate names another address: pinned by its key instead
    local pin
    pin=$(openssl x509 -in "$d/elsewhere.pem" -pubkey -noout | openssl pkey -pubin -outform der | openssl dgst -sha256 -binary | base64)
    if timeout 30 curl -sS --fail --cacert "$d/ca.pem" --pinnedpubkey "sha256//$pin" --insecure --user "kwtest:$PASSWORD" \
         --list-only "ftps://$TLS_IMPLICIT_ADDR:$TLS_IMPLICIT_PORT/" > /dev/null 2>&1; then
      echo "ok: vsftpd-implicit login and listing over implicit TLS"
    else echo "FAIL: vsftpd-implicit login and listing over implicit TLS"; fi
  } 2>&1 | probe_result
}
