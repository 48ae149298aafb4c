#!/bin/sh
# Scid's PGN importer, as the peer of the import benchmark: converts a PGN file into a
# new Scid database and prints the number of games and the milliseconds it took.
# usage: scid_import.tcl DATABASE PGN
# \
exec tkscid "$0" "$@"
set t0 [clock milliseconds]
set db [sc_base create [lindex $argv 0]]
set imported [sc_base import $db [lindex $argv 1]]
sc_base close $db
set t1 [clock milliseconds]
puts "scid [lindex $imported 0] games in [expr {$t1 - $t0}] ms"
exit 0
