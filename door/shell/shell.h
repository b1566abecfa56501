/*
 * Shell internals: changing the current directory for "DoorDir" and for the
 * return at exit.
 */
#ifndef PORTICO_SHELL_SHELL_H
#define PORTICO_SHELL_SHELL_H

namespace portico {

int _chdir(const char *path);

}  // namespace portico

#endif
