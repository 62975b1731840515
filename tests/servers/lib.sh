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
