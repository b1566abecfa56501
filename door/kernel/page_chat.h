/*
 * Page and chat internals: their run state (with the flag by which the
 * ringing page learns that the sysop answered), and the continue prompt for
 * long listings.
 */
#ifndef PORTICO_KERNEL_PAGE_CHAT_H
#define PORTICO_KERNEL_PAGE_CHAT_H

namespace portico {

constexpr int CHAT_WORD_LIMIT = 70;

// The page's and the chat's part of the run state (run_state.h).
struct ChatState {
    char chatted = 0;      // the sysop answered the ringing page
    char sysop_color = 0;  // the chat's colour is the sysop's (1) or the caller's (0)
    // The characters typed since the last space, kept for word wrap.
    char chat_word[CHAT_WORD_LIMIT + 1] = {};
    int chat_word_length = 0;
};

int _pageprompt(char *pausing);
// Whether the sysop may be paged at `minute` after midnight, by the
// od_okaytopage setting and the paging hours (start == end: no hours).
bool page_allowed(int okay_to_page, int start_minute, int end_minute, int minute);

}  // namespace portico

#endif
