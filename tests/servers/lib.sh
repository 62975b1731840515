# Shared by the server scripts (sourced).

# Waits up to 10 s until something listens on 127.0.0.1:PORT.
wait_for_port() {
  local port=$1
  for _ in $(seq 100); do
    python3 -c "import socket; socket.create_connection(('127.0.0.1', $port), 1)" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

# The local account that the FTPS and SFTP test servers log in (they
# authenticate real system users): one per state folder, so that two build
# trees never change each other's password. Its shell is /bin/sh (PAM's
# shell check wants a listed one); its password is random and kept in
# STATE/publish-user.password. Prints the user name.
publish_user() {
  local state=$1 user
  user=kpub-$(printf '%s' "$state" | sha256sum | cut -c1-8)
  (
    flock 8
    # vsftpd changes into the home folder before its own root folder.
    if ! id "$user" >/dev/null 2>&1; then
      useradd --system --no-create-home --home-dir "$state" --shell /bin/sh "$user"
    elif [ "$(getent passwd "$user" | cut -d: -f6)" != "$state" ]; then
      usermod --home "$state" "$user"
    fi
    if [ ! -s "$state/publish-user.password" ]; then
      od -An -N8 -tx8 /dev/urandom | tr -d ' \n' >"$state/publish-user.password"
      echo "$user:$(cat "$state/publish-user.password")" | chpasswd
    fi
    echo "$user" >"$state/publish-user.name"
  ) 8>"$state/publish-user.lock"
  echo "$user"
}
