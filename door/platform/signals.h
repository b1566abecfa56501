/*
 * Signals: SIGHUP and SIGTERM are noted and acted on by the next kernel pass
 * as a carrier loss; SIGPIPE is ignored; fatal signals restore the sysop's
 * terminal before the process dies.
 */
#ifndef PORTICO_PLATFORM_SIGNALS_H
#define PORTICO_PLATFORM_SIGNALS_H

struct sigaction;

namespace portico::platform {

// SIGHUP/SIGTERM noted, SIGPIPE ignored, and the fatal signals below.
void install_signal_handlers();
// Only the fatal signals (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGQUIT,
// SIGINT): put the console back, then die of the signal. The console
// installs these itself when it takes the terminal.
void install_fatal_handlers();
// Installs `handler` for `sig` with `flags`; the handler it replaces goes to
// `old` when that is not null.
void install_handler(int sig, void (*handler)(int), int flags, struct sigaction *old = nullptr);
// True once SIGHUP or SIGTERM has arrived.
bool hangup_signalled();

}  // namespace portico::platform

#endif
