#!/bin/sh
# Copied into a test's folders as claude, codex or agy; fake-agent.mjs plays the program.
exec "$QUILLMERE_FAKE_NODE" "$QUILLMERE_FAKE_AGENTS/fake-agent.mjs" "$0" "$@"
