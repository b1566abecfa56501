/*
 * The watch socket's start and end, for start-up and exit (sysop_watch.cpp).
 */
#ifndef PORTICO_KERNEL_SYSOP_WATCH_H
#define PORTICO_KERNEL_SYSOP_WATCH_H

namespace portico {

// Listens for watchers of this node (the door directory is current).
void watch_start();
// Tells the watcher the door has ended and removes the socket.
void watch_stop();

}  // namespace portico

#endif
