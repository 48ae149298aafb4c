#!/bin/sh
# Scid's first exact board search in a new process: opens the database, plays the SAN moves
# into a new game, searches once, and prints the games found and the milliseconds from
# before the open to the answer.
# usage: scid_cold.tcl DATABASE [SAN ...]
# \
exec tkscid "$0" "$@"
proc ::progressCallBack {args} {}
set t0 [clock microseconds]
set db [sc_base open [lindex $argv 0]]
sc_base switch $db
sc_game new
foreach san [lrange $argv 1 end] { sc_move addSan $san }
set answer [sc_search board RESET Exact false 0]
set ms [expr {([clock microseconds] - $t0) / 1000.0}]
puts [format "%s games, open and search %.1f ms" [lindex [split $answer " "] 0] $ms]
sc_base close $db
exit 0
