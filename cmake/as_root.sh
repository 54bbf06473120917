# shellcheck shell=bash
# Sourced by run and ppc-deps.sh.
# as_root COMMAND...: runs COMMAND as root, through sudo unless this is root. Before sudo asks
# for a password, it calls before_password_prompt when the sourcing script defines one (run's
# ends its progress line, so that the prompt starts on a line of its own).
as_root() {
  if [ "$(id -u)" -eq 0 ]; then
    "$@"
  else
    if declare -F before_password_prompt >/dev/null; then
      sudo -n true 2>/dev/null || before_password_prompt
    fi
    sudo "$@"
  fi
}
