#!/bin/sh
# A stand-in agent sign-in command. QUILLMERE_FAKE_SIGNIN names the play, QUILLMERE_FAKE_SIGNIN_DIR
# the folder for its files: "args" (arguments and working folder), "env", "code" (the line read),
# "go" (created by the test to let the second half of the prompt out) and "helper.pid".
dir="$QUILLMERE_FAKE_SIGNIN_DIR"
printf '%s\n' "$*" "$(pwd)" > "$dir/args"
printf 'AGY_CLI_DISABLE_AUTO_UPDATE=%s\nPATH=%s\n' "$AGY_CLI_DISABLE_AUTO_UPDATE" "$PATH" > "$dir/env"
wait_for_go() { while [ ! -e "$dir/go" ]; do sleep 0.01; done; }
case "$QUILLMERE_FAKE_SIGNIN" in
code)
  # The address first, then the prompt in two writes, then a second address that must not win.
  printf 'Opening https://signin.example.test/oauth?code=1&state=2 in your browser\nPaste your'
  wait_for_go
  printf ' authorization code here: https://other.example.test/ '
  head -n 1 > "$dir/code.part" && mv "$dir/code.part" "$dir/code"
  echo 'Signed in.'
  ;;
closed)
  exec 0<&-
  echo 'Enter the code:'
  while :; do sleep 0.05; done
  ;;
stubborn)
  trap '' TERM
  sh -c 'trap "" TERM; echo $$ > "$1/helper.pid.part"; mv "$1/helper.pid.part" "$1/helper.pid"; exec sleep 30' helper "$dir" &
  wait_for_go
  echo 'https://signin.example.test/wait'
  while :; do sleep 0.05; done
  ;;
fail)
  echo 'Login failed.' >&2
  exit 3
  ;;
*)
  ;;
esac
