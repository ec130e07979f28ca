#!/bin/sh
# Runs the check SCRIPT of this folder with Python, and with vim for the
# quickfix check, passing the other arguments on. Fails, naming the package
# to install, when Python or vim is missing.
dir=${0%/*}
check=$1
shift
. "$dir/../support/missing.sh"
python=$(command -v python3) || missing "python3 not found (apt-get install python3)"
if [ "$check" = vim_check.py ]; then
  vim=$(command -v vim) || missing "vim not found (apt-get install vim-nox)"
  set -- --vim "$vim" "$@"
fi
exec "$python" -B "$dir/$check" "$@"
