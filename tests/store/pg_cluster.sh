#!/usr/bin/env bash
# A throw-away PostgreSQL server for the database tests (CTest's fixture):
#
#   pg_cluster.sh start DIR    a new cluster in DIR (initdb), listening only on a Unix
#                              socket in DIR, started with pg_ctl; whatever an earlier run
#                              left in DIR (a killed test run) is stopped and removed first
#   pg_cluster.sh stop DIR     the server stopped and DIR removed
#
# The tests connect as kzd_admin, a superuser, with trust on the private socket:
#   host=DIR port=5432 user=kzd_admin dbname=postgres
# initdb refuses to run as root, so as root the server runs as nobody, which owns DIR.
# No server and no service of the machine is touched.
set -uo pipefail
command=${1:?usage: $0 start|stop DIR}
dir=${2:?usage: $0 start|stop DIR}

Fail() {
    echo "pg_cluster: $*" >&2
    exit 1
}

bindir=$(pg_config --bindir 2>/dev/null)
if [[ ! -x $bindir/initdb ]]; then
    bindir=$(find /usr/lib/postgresql/*/bin -maxdepth 0 2>/dev/null | sort -V | tail -n 1)
fi
[[ -x $bindir/initdb && -x $bindir/pg_ctl ]] ||
    Fail "no initdb and pg_ctl (pg_config --bindir, /usr/lib/postgresql/*/bin): install postgresql (scripts/setup test)"

# AsOwner COMMAND...: COMMAND as the user the server runs as.
if [[ $(id -u) -eq 0 ]]; then
    owner=nobody
    group=$(id -gn nobody) || Fail "running as root, the server needs the user nobody"
    AsOwner() { setpriv --reuid="$owner" --regid="$group" --clear-groups -- "$@"; }
else
    owner=$(id -un)
    AsOwner() { "$@"; }
fi

Stop() {
    if [[ -f $dir/data/postmaster.pid ]]; then
        (cd "$dir" && AsOwner "$bindir/pg_ctl" -D "$dir/data" -m immediate -w -t 30 stop) \
            >/dev/null 2>&1
        # A server whose pg_ctl cannot reach it: its process is the pid file's first line.
        local pid
        pid=$(head -n 1 "$dir/data/postmaster.pid" 2>/dev/null)
        [[ $pid =~ ^[0-9]+$ ]] && kill -KILL "$pid" 2>/dev/null
    fi
    rm -rf "$dir"
}

case $command in
stop)
    Stop
    [[ ! -e $dir ]] || Fail "cannot remove $dir"
    ;;
start)
    Stop
    mkdir -p "$dir" || Fail "cannot make $dir"
    chmod 700 "$dir"
    [[ $(id -u) -ne 0 ]] || chown "$owner:$group" "$dir" || Fail "cannot give $dir to $owner"
    cd "$dir" || exit 1
    AsOwner "$bindir/initdb" -D "$dir/data" -U kzd_admin --auth=trust --no-locale -E UTF8 \
        --no-sync >"$dir/initdb.log" 2>&1 || Fail "initdb failed: $(cat "$dir/initdb.log")"
    cat >>"$dir/data/postgresql.conf" <<CONF
listen_addresses = ''
unix_socket_directories = '$dir'
port = 5432
max_connections = 60
fsync = off
synchronous_commit = off
full_page_writes = off
CONF
    AsOwner "$bindir/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 start \
        >"$dir/pg_ctl.log" 2>&1 ||
        Fail "the server did not start: $(cat "$dir/pg_ctl.log" "$dir/server.log" 2>/dev/null)"
    echo "pg_cluster: server running on $dir/.s.PGSQL.5432 as $owner"
    ;;
*)
    Fail "usage: $0 start|stop DIR"
    ;;
esac
