/*
 * Page and chat internals: the flag by which the ringing page learns that
 * the sysop answered, and the continue prompt for long listings.
 */
#ifndef PORTICO_KERNEL_PAGE_CHAT_H
#define PORTICO_KERNEL_PAGE_CHAT_H

namespace portico {

extern char chatted;
int _pageprompt(char *pausing);

}  // namespace portico

#endif
