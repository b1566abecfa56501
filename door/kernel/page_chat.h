/*
 * Page and chat internals: the flag by which the ringing page learns that
 * the sysop answered, and the continue prompt for long listings.
 */
#ifndef PORTICO_KERNEL_PAGE_CHAT_H
#define PORTICO_KERNEL_PAGE_CHAT_H

namespace portico {

extern char chatted;
int _pageprompt(char *pausing);
// Whether the sysop may be paged at `minute` after midnight, by the
// od_okaytopage setting and the paging hours (start == end: no hours).
bool page_allowed(int okay_to_page, int start_minute, int end_minute, int minute);

}  // namespace portico

#endif
