#!/bin/sh
# Scid's exact board search, as the peer of the position-search benchmark: for each exact
# position of a positions file (SAN moves from the start) it plays the moves into a new game
# and prints the games found and the milliseconds of sc_search board.
# usage: scid_search.tcl DATABASE POSITIONS
# \
exec tkscid "$0" "$@"
proc ::progressCallBack {args} {}
set db [sc_base open [lindex $argv 0]]
sc_base switch $db
set in [open [lindex $argv 1]]
while {[gets $in line] >= 0} {
    if {$line eq "" || [string index $line 0] eq "#"} continue
    set fields [split $line "\t"]
    if {[lindex $fields 0] ne "exact"} continue
    set moves [lindex $fields 1]
    sc_game new
    foreach san $moves { sc_move addSan $san }
    set times {}
    foreach run {1 2 3 4 5} {
        set t0 [clock microseconds]
        set answer [sc_search board RESET Exact false 0]
        lappend times [expr {([clock microseconds] - $t0) / 1000.0}]
    }
    set times [lsort -real $times]
    set hits [lindex [split $answer " "] 0]
    puts [format "scid     %-44s %8s %9.1f %9.1f" [expr {$moves eq "" ? "(start)" : $moves}] $hits [lindex $times 0] [lindex $times 2]]
}
close $in
sc_base close $db
exit 0
