# Sourced by the scripts beside this folder. A script's usage is its header
# comment: the comment lines after the first line, up to the first line that
# is not a comment.

# Prints the running script's usage.
script_usage() {
  sed -n '2,/^[^#]/{/^#/{s/^# \{0,1\}//;p}}' "$0"
}

# Refuses the command line before any work is done: the reason and the
# usage on standard error, exit status 2.
script_refuse() {
  echo "$(basename "$0"): $1" >&2
  script_usage >&2
  exit 2
}
