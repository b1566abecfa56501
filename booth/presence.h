/*
 * The presence file URNA!.RUN: every door running in the directory holds a
 * shared lock on it for its whole run, so that a tool that must not run
 * beside a door (urna reclaim, which renumbers the questions a door holds
 * by number in memory) can tell, by taking the lock alone. The file's
 * contents mean nothing; only the locks on it count.
 */
#ifndef URNA_BOOTH_PRESENCE_H
#define URNA_BOOTH_PRESENCE_H

namespace booth {

constexpr const char *PRESENCE_FILE = "URNA!.RUN";

// For the door: takes the shared lock and keeps it until the process ends,
// waiting up to 20 seconds (with the door kept alive) while a reclaim holds
// it. False when it stayed held; true also when the file cannot be made
// at all (a directory the door may not write to), so the door still runs.
bool hold_presence_lock();

// For reclaim: the lock alone, without waiting. Returns the descriptor that
// holds it (closing it gives the lock up), or -1 with errno set:
// EWOULDBLOCK while any door holds its shared lock, else the error of
// opening or making the file (EACCES: the sysop may not write it).
int take_presence_alone();

}  // namespace booth

#endif
